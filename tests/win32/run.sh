#!/usr/bin/env bash
# End-to-end tests of the Win32 front end: builds Kavirel.exe and its test driver with the
# "windows" preset (incrementally), then runs the driver under Wine in a private Xvfb,
# once in a Western locale (ANSI code page 1252) and once in Hungarian (code page 1250).
#
# Usage: tests/win32/run.sh [--only GROUP]   (from any folder)
#   --only GROUP                 run one group of the driver's cases (see tests/win32/driver.cpp)
#                                in both code pages, and none of the checks after them
#   KAVIREL_WIN32_KEEP=1         keep the work folder (Wine prefix, logs, test folders)
#   KAVIREL_WIN32_SCREENSHOT=F   also save a screenshot of the running window to F (PNG)
# Prints each case and a last line "N passed, M failed"; exits non-zero on any failure.

set -uo pipefail

only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --only)
            only="${2:?--only needs a group}"
            shift 2
            ;;
        *)
            echo "usage: $0 [--only GROUP]" >&2
            exit 64
            ;;
    esac
done

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$repo/build/windows"
exe="$build/win32/Kavirel.exe"
driver="$build/tests/win32/kavirel_win32_driver.exe"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavirel-win32.XXXXXX")"
# shellcheck source=../lib/wine-xvfb.sh
. "$here/../lib/wine-xvfb.sh"
passed=0
failed=0

full_disk=""
cleanup() {
    stop_wine_and_xvfb
    [ -n "$full_disk" ] && umount "$full_disk/Clipboard Text Files" 2>/dev/null
    if [ "${KAVIREL_WIN32_KEEP:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}

# --- build --------------------------------------------------------------------------------

if (cd "$repo" && cmake --preset windows && cmake --build --preset windows) >"$work/build.log" 2>&1; then
    pass "build: cmake --preset windows && cmake --build --preset windows"
else
    tail -n 40 "$work/build.log"
    fail "build: cmake --preset windows && cmake --build --preset windows"
    finish
fi

# One self-contained 64-bit GUI program: no DLL but Windows' own.
headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
dlls="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'a-z' 'A-Z' | sort -u | tr '\n' ' ')"
foreign=""
for dll in $dlls; do
    case "$dll" in
        KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | SHELL32.DLL | IMM32.DLL) ;;
        *) foreign="$foreign $dll" ;;
    esac
done
if grep -q '(PE32+)' <<<"$headers" && grep -q '(Windows GUI)' <<<"$headers" && [ -z "$foreign" ]; then
    pass "Kavirel.exe is a self-contained 64-bit GUI program (imports: $dlls)"
else
    fail "Kavirel.exe is a self-contained 64-bit GUI program (imports: $dlls; foreign:$foreign)"
fi

# --- Xvfb and Wine --------------------------------------------------------------------------

if ! start_xvfb; then
    fail "Xvfb did not start"
    finish
fi

use_wine_prefix "$work/prefix"
export WINEARCH=win64
export LC_ALL=C.UTF-8 LANG=C.UTF-8

if ! timeout 300 wineboot -i >"$work/wineboot.log" 2>&1; then
    fail "wineboot -i"
    finish
fi
# Without a window manager Wine draws the window frames itself, so screenshots show them.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >>"$work/wineboot.log" 2>&1
wineserver -w


# A full disk, where this may mount a file system (as root): a program folder whose "Clipboard
# Text Files" is a tmpfs of 256 KiB, which the driver's cases fill.
full_disk_options=()
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$work/full-disk/Clipboard Text Files"
    if mount -t tmpfs -o size=256k tmpfs "$work/full-disk/Clipboard Text Files" 2>/dev/null; then
        full_disk="$work/full-disk"
        full_disk_options=(--full-disk "$(windows_path "$full_disk")")
    fi
fi

# Runs the driver once; $1 names the pass, $2 is the code page to expect, the rest are the
# locale's variables (given to Wine only: this shell need not know the locale). The array
# driver_options holds further options for the driver.
driver_options=()
[ -n "$only" ] && driver_options=(--only "$only")
run_driver() {
    local label="$1" codepage="$2" log="$work/driver-$1.log"
    shift 2
    env "$@" timeout 600 wine "$driver" "$(windows_path "$exe")" --acp "$codepage" "${driver_options[@]}" \
        "${full_disk_options[@]}" >"$log" 2>"$work/driver-$label.err"
    local status=$?
    while IFS= read -r line; do
        line="${line%$'\r'}"
        case "$line" in
            PASS\ *) pass "[$label] ${line#PASS }" ;;
            FAIL\ *) fail "[$label] ${line#FAIL }" ;;
            "ANSI code page"*) echo "[$label] $line" ;;
            "  "*) echo "[$label]$line" ;;  # figures the cases print
        esac
    done <"$log"
    if [ "$status" -ne 0 ] && ! grep -q '^FAIL ' "$log"; then
        fail "[$label] the driver ended with status $status"
        tail -n 20 "$work/driver-$label.err"
    fi
    # Each locale gets its own wineserver: the code page is fixed when a session starts.
    wineserver -k >/dev/null 2>&1
    wineserver -w
}

run_driver cp1252 1252 LC_ALL=C.UTF-8 LANG=C.UTF-8

# --- Hungarian -------------------------------------------------------------------------------

# Wine takes its ANSI code page from the locale; generate the Hungarian one privately when
# the system has not got it.
hungarian_ready=0
if locale -a 2>/dev/null | grep -qix 'hu_HU.utf8'; then
    hungarian_ready=1
elif [ -f /usr/share/i18n/locales/hu_HU ]; then
    mkdir -p "$work/locale"
    # localedef may warn and still write the locale: its files are what counts.
    localedef -i hu_HU -f UTF-8 "$work/locale/hu_HU.UTF-8" >"$work/localedef.log" 2>&1
    if [ -f "$work/locale/hu_HU.UTF-8/LC_CTYPE" ]; then
        export LOCPATH="$work/locale"
        hungarian_ready=1
    fi
fi
if [ "$hungarian_ready" = 1 ]; then
    run_driver cp1250 1250 LC_ALL=hu_HU.UTF-8 LANG=hu_HU.UTF-8
else
    fail "[cp1250] no hu_HU.UTF-8 locale and no locale sources to make it (Debian package: locales)"
fi

# --- Japanese: a double-byte code page, for the scratch editor's cases ------------------------

if [ -z "$only" ] || [ "$only" = editor ]; then
    japanese_ready=0
    if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
        japanese_ready=1
    elif [ -f /usr/share/i18n/locales/ja_JP ]; then
        mkdir -p "$work/locale"
        localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" >>"$work/localedef.log" 2>&1
        if [ -f "$work/locale/ja_JP.UTF-8/LC_CTYPE" ]; then
            export LOCPATH="$work/locale"
            japanese_ready=1
        fi
    fi
    if [ "$japanese_ready" = 1 ]; then
        saved_options=("${driver_options[@]}")
        driver_options=(--only editor)
        run_driver cp932 932 LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
        driver_options=("${saved_options[@]}")
    else
        fail "[cp932] no ja_JP.UTF-8 locale and no locale sources to make it (Debian package: locales)"
    fi
fi

[ -n "$only" ] && finish

# --- screenshot ------------------------------------------------------------------------------

if [ -n "${KAVIREL_WIN32_SCREENSHOT:-}" ]; then
    mkdir -p "$work/shot"
    cp "$exe" "$work/shot/Kavirel.exe"
    (cd "$work/shot" && env LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine Kavirel.exe >/dev/null 2>&1 &)
    if timeout 30 xdotool search --sync --onlyvisible --name 'Kavirel v2015-06-06' >/dev/null 2>&1; then
        sleep 2
        import -window root "$KAVIREL_WIN32_SCREENSHOT" && echo "screenshot: $KAVIREL_WIN32_SCREENSHOT"
    else
        echo "screenshot: the window did not show"
    fi
    wineserver -k >/dev/null 2>&1
    wineserver -w
fi

# --- the window's icon on the desktop -----------------------------------------------------------

# What an X11 task bar shows for the window (Wine hands it the window's icons as _NET_WM_ICON):
# Kavirel's picture, with its green dot, at the small and the large size.
mkdir -p "$work/icon"
cp "$exe" "$work/icon/Kavirel.exe"
(cd "$work/icon" && env LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine Kavirel.exe >/dev/null 2>&1 &)
window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kavirel v2015-06-06$' 2>/dev/null | head -n 1)"
icons=""
[ -n "$window" ] && icons="$(python3 "$repo/tests/tools/kavirel_wm_icon.py" "$window" 2>&1)"
if [ -n "$window" ] &&
    awk '$1 == "16x16" || $1 == "32x32" { split($2, g, "="); if (g[2] > 0.05) n++ } END { exit n != 2 }' <<<"$icons"; then
    pass "the window shows Kavirel's icon ($(awk '{printf "%s ", $1}' <<<"$icons"))"
else
    fail "the window shows Kavirel's icon (window: ${window:-none}; icons: ${icons:-none})"
fi
wineserver -k >/dev/null 2>&1
wineserver -w

# --- the task bar, as an X window manager is told ---------------------------------------------

# Wine tells a window manager which windows belong on its task bar: the application window
# ("Kavirel") does, the main window, which it owns, does not.
mkdir -p "$work/taskbar"
cp "$exe" "$work/taskbar/Kavirel.exe"
(cd "$work/taskbar" && env LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine Kavirel.exe >/dev/null 2>&1 &)
main_id="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kavirel v2015-06-06$' 2>/dev/null | head -n 1)"
if [ -n "$main_id" ]; then
    # The application window is shown just after the main window.
    app_id="" app_map=""
    for _ in $(seq 50); do
        app_id="$(xdotool search --name '^Kavirel$' 2>/dev/null | head -n 1)"
        app_map="$(xwininfo -id "${app_id:-0}" 2>&1 | sed -n 's/.*Map State: //p')"
        [ "$app_map" = IsViewable ] && break
        sleep 0.2
    done
    main_state="$(xprop -id "$main_id" _NET_WM_STATE 2>&1)"
    app_state="$(xprop -id "${app_id:-0}" _NET_WM_STATE 2>&1)"
    app_icons="$(python3 "$repo/tests/tools/kavirel_wm_icon.py" "${app_id:-0}" 2>&1)"
    if grep -q SKIP_TASKBAR <<<"$main_state" && [ -n "$app_id" ] && ! grep -q SKIP_TASKBAR <<<"$app_state" &&
        [ "$app_map" = IsViewable ] &&
        awk '$1 == "16x16" || $1 == "32x32" { split($2, g, "="); if (g[2] > 0.05) n++ } END { exit n != 2 }' <<<"$app_icons"; then
        pass "task bar: the X window \"Kavirel\" has the button and Kavirel's icon, the main window is left out"
    else
        fail "task bar: main window: $main_state; application window ${app_id:-none}: $app_state, $app_map, icons: ${app_icons:-none}"
    fi
else
    fail "task bar: the window did not show"
fi
wineserver -k >/dev/null 2>&1
wineserver -w

# --- a larger DPI -----------------------------------------------------------------------------

# The window and its controls at 144 dpi: every size and place scaled by 1.5.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >"$work/dpi.log" 2>&1
wineserver -k >/dev/null 2>&1
wineserver -w
driver_options=(--only window)
run_driver 144dpi 1252 LC_ALL=C.UTF-8 LANG=C.UTF-8
driver_options=()

finish
