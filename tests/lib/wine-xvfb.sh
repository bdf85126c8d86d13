# Shared by the test scripts that run Windows programs under Wine on a private Xvfb, and by
# with-xvfb.sh, which runs any command on one.
# Source it once `work` names the script's work folder. It gives:
#   start_xvfb             a private Xvfb on a display the server picks itself; sets DISPLAY
#   use_wine_prefix DIR    WINEPREFIX and quiet settings with no install prompts
#   stop_wine_and_xvfb     ends the prefix's wineserver and the Xvfb (for the EXIT trap)
#   windows_path PATH      the path as Wine's drive Z: shows it

xvfb_pid=""

start_xvfb() {
    command -v Xvfb >/dev/null || return 1
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || return 1
    export DISPLAY=":$(head -n 1 "$work/display")"
}

use_wine_prefix() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    # No Mono or Gecko install prompts: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
}

stop_wine_and_xvfb() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}

windows_path() {
    local p="$1"
    printf 'Z:%s' "${p//\//\\}"
}
