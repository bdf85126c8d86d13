#!/usr/bin/env bash
# Kavirel.exe under Wine on a private Xvfb: start-up, idle CPU with 10 MB on the clipboard,
# a 20 MB text shown / saved (M1) / restored (R1), and the longest pause of the window while
# it shows texts that are hard to lay out. Prints one table.
#
# Usage: bash bench/win32.sh [PATH/Kavirel.exe]
#   Without a path it builds the windows preset and measures build/windows/win32/Kavirel.exe;
#   with one it measures that exe (an older build, for a before/after comparison) with the
#   helper of the present build.
#   BENCH_IDLE_SECONDS (30), BENCH_STARTS (5), BENCH_TIMEOUT (120 s: how long to wait for a
#   text to show before giving up).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build/windows"
helper="$build/bench/win32/kavirel_win32_bench.exe"
exe="${1:-$build/win32/Kavirel.exe}"
idle_seconds="${BENCH_IDLE_SECONDS:-30}"

if [ $# -eq 0 ] || [ ! -f "$helper" ]; then
    (cd "$repo" && cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null) || exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavirel-bench-win32.XXXXXX")"
# shellcheck source=../tests/lib/wine-xvfb.sh
. "$repo/tests/lib/wine-xvfb.sh"
trap 'stop_wine_and_xvfb; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_xvfb || { echo "Xvfb did not start" >&2; exit 1; }
use_wine_prefix "$work/prefix"
export WINEARCH=win64 LC_ALL=C.UTF-8 LANG=C.UTF-8
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; exit 1; }
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >>"$work/wineboot.log" 2>&1
wineserver -w

# CPU seconds of a process so far, from the scheduler's own count (nanoseconds) of each of its
# threads: clock ticks of 10 ms are too coarse for a program that should use a fraction of a
# percent.
cpu_seconds() {
    local total=0 task
    for task in /proc/"$1"/task/*/schedstat; do
        total=$((total + $(cut -d' ' -f1 "$task" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
# The Linux processes of this Wine prefix: Kavirel.exe (one runs while idle) and wineserver.
kavirel_pid() {
    local pid
    for pid in $(pgrep -x 'Kavirel.exe'); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return
        fi
    done
}
wineserver_pid() {
    local pid
    for pid in $(pgrep wineserver); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return
        fi
    done
}
percent() { awk -v ns="$1" -v s="$idle_seconds" 'BEGIN { printf "%.3f %%", ns / 1e9 / s * 100 }'; }

declare -A row
shows=()
editors=()
while IFS= read -r line; do
    line="${line%$'\r'}"
    set -- $line
    case "${1:-}" in
        startup_ms)
            shift
            row[startup]="$(printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
                printf "median %d ms, worst %d ms", v[int((NR + 1) / 2)], v[NR] }')"
            ;;
        idle-begin)
            kpid="$(kavirel_pid)"
            spid="$(wineserver_pid)"
            k0="$(cpu_seconds "$kpid")"
            s0="$(cpu_seconds "$spid")"
            ;;
        idle-end)
            k1="$(cpu_seconds "$kpid")"
            s1="$(cpu_seconds "$spid")"
            row[idle]="$(percent $((k1 - k0))) (wineserver $(percent $((s1 - s0))))"
            ;;
        show)
            ms="$4"
            [ "$ms" = timeout ] || ms="$ms ms"
            shows+=("$2")
            row[show_$2]="$ms | $6 ms"
            ;;
        m1 | r1)
            ms="$2"
            [ "$ms" = timeout ] || ms="$ms ms"
            row[$1]="$ms | $4 ms"
            ;;
        editor)
            if [ "$2" = load ]; then
                ms="$4"
                [ "$ms" = timeout ] || ms="$ms ms"
                row[editor_load]="$ms | $6 ms"
            else
                ms="$3"
                [ "$ms" = timeout ] || ms="$ms ms"
                editors+=("$2")
                row[editor_$2]="$ms | $5 ms"
            fi
            ;;
        error) echo "$line" >&2 ;;
    esac
done < <(timeout 3600 wine "$helper" "$(windows_path "$exe")" --starts "${BENCH_STARTS:-5}" \
    --idle-seconds "$idle_seconds" --timeout "${BENCH_TIMEOUT:-120}" 2>"$work/helper.err")

echo
echo "Kavirel.exe ($exe, $(stat -c %s "$exe") bytes) under $(wine --version) on Xvfb; $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| figure | time | longest pause of the window |"
echo "|---|---|---|"
echo "| start-up, CreateProcess to the window shown and painted (${BENCH_STARTS:-5} runs) | ${row[startup]:--} | |"
echo "| idle with 10 MB shown, CPU of one core over ${idle_seconds} s | ${row[idle]:--} | |"
echo "| 20 MB text: set on the clipboard until the view has painted it | ${row[show_prose-20mb]:--|-} |"
echo "| 20 MB text: M1 until the slot file is written | ${row[m1]:--|-} |"
echo "| 20 MB text: R1 until the view has painted it | ${row[r1]:--|-} |"
echo "| editor: 22 MB of 200 000 lines and 500 KB lines moved in from the view | ${row[editor_load]:--|-} |"
for name in "${editors[@]}"; do
    echo "| editor: $name, until the text holds it | ${row[editor_$name]} |"
done
for name in "${shows[@]}"; do
    [ "$name" = prose-20mb ] && continue
    echo "| $name: until the view has painted it | ${row[show_$name]} |"
done
