#!/usr/bin/env bash
# Checks core/IniFile against the real Windows profile functions (run under
# Wine): ini_steps.cpp is built for Linux against core/IniFile.cpp and for
# Windows with mingw-w64, both perform Kavirel's start-up and shut-down steps
# on a copy of each fixture, and the notes read and the files left behind
# must agree. Files are compared by meaning: blank lines, the spacing around
# "=" and at the ends of lines, line-end style and anything after a section
# header's "]" are layout and are ignored.
#
# A fixture NAME.ini may come with NAME.known-diff: the exact difference we
# accept for it (with the reason in the fixture's comment lines); the case
# passes only when the difference is exactly that.
#
# Usage: tests/ini-oracle/run.sh [FIXTURE-NAME...]   (default: all of them)
# Set INI_ORACLE_KEEP=1 to keep the work folder for a closer look.
# Exits 0 only when every case agrees.

set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fixtures="$here/fixtures"

# The Linux steps come from the build that runs the test (ctest names them); the Windows
# steps from the "windows" preset, built here (incrementally), as the Win32 tests do.
linux_steps="${KAVIREL_INI_STEPS:-$repo/build/linux/tests/ini-oracle/kavirel_ini_steps}"
windows_steps="$repo/build/windows/tests/ini-oracle/kavirel_ini_steps.exe"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavirel-ini-oracle.XXXXXX")"
# shellcheck source=../lib/wine-xvfb.sh
. "$here/../lib/wine-xvfb.sh"

cleanup() {
    stop_wine_and_xvfb
    if [ "${INI_ORACLE_KEEP:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
    echo "run.sh: $*" >&2
    exit 2
}

# --- build ------------------------------------------------------------------

if [ -z "${KAVIREL_INI_STEPS:-}" ]; then
    (cd "$repo" && cmake --preset linux && cmake --build --preset linux --target kavirel_ini_steps) \
        >"$work/build-linux.log" 2>&1 || { tail -n 40 "$work/build-linux.log" >&2; die "building the Linux steps failed"; }
fi
[ -x "$linux_steps" ] || die "no Linux steps at $linux_steps"
(cd "$repo" && cmake --preset windows && cmake --build --preset windows --target kavirel_ini_steps) \
    >"$work/build-windows.log" 2>&1 || { tail -n 40 "$work/build-windows.log" >&2; die "building the Windows steps failed"; }

# --- Wine -------------------------------------------------------------------

use_wine_prefix "$work/wineprefix"
# Fixed locale, so Wine's ANSI code page (1252) does not depend on the
# caller's environment; the fixtures' 8-bit bytes all survive it unchanged.
export LANG=en_US.UTF-8
unset LC_ALL

command -v wine >/dev/null || die "wine is not installed (run scripts/setup.sh)"
# A console program needs no display, but some Wine setups refuse to start
# without one; only then is a private Xvfb started.
if ! wineboot -i >"$work/wineboot.log" 2>&1; then
    start_xvfb || die "wineboot failed and no Xvfb display could be started"
    wineboot -i >"$work/wineboot.log" 2>&1 || {
        cat "$work/wineboot.log" >&2
        die "wineboot failed"
    }
fi


# --- comparison -------------------------------------------------------------

# One line per meaningful line: sections as [name], keys as name=value, any
# other line trimmed; blank lines dropped. A UTF-16 file (by its byte-order
# mark) says so on a first line and is compared as UTF-8.
normalize() {
    if [ ! -e "$1" ]; then
        echo "<no file>"
        return
    fi
    local mark
    mark="$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')"
    case "$mark" in
        fffe) echo "<UTF-16LE>"; tail -c +3 "$1" | iconv -f UTF-16LE -t UTF-8 ;;
        feff) echo "<UTF-16BE>"; tail -c +3 "$1" | iconv -f UTF-16BE -t UTF-8 ;;
        *) cat "$1" ;;
    esac | LC_ALL=C awk '
        BEGIN { RS = "\r\n|\r|\n" }
        function trim(s) {
            gsub(/^[ \t\013\014\r\n\032]+/, "", s)
            gsub(/[ \t\013\014\r\n\032]+$/, "", s)
            return s
        }
        {
            line = trim($0)
            if (line == "") next
            if (substr(line, 1, 1) == "[") {
                bracket = 0
                for (i = length(line); i > 1; i--)
                    if (substr(line, i, 1) == "]") { bracket = i; break }
                if (bracket > 0) { print "[" trim(substr(line, 2, bracket - 2)) "]"; next }
            }
            eq = index(line, "=")
            if (eq > 0) { print trim(substr(line, 1, eq - 1)) "=" trim(substr(line, eq + 1)); next }
            print line
        }'
}

cases=()
if [ $# -gt 0 ]; then
    cases=("$@")
else
    cases=("no-file")
    for f in "$fixtures"/*.ini; do
        cases+=("$(basename "$f" .ini)")
    done
fi

passed=0
failed=0
for name in "${cases[@]}"; do
    dir="$work/cases/$name"
    mkdir -p "$dir/linux" "$dir/windows"
    if [ "$name" != "no-file" ]; then
        [ -f "$fixtures/$name.ini" ] || die "no fixture $fixtures/$name.ini"
        cp "$fixtures/$name.ini" "$dir/linux/notes.ini"
        cp "$fixtures/$name.ini" "$dir/windows/notes.ini"
    fi

    (cd "$dir/linux" && "$linux_steps" "$dir/linux/notes.ini") >"$dir/linux.out" 2>&1
    echo "exit status $?" >>"$dir/linux.out"
    (cd "$dir/windows" && wine "$windows_steps" "$(windows_path "$dir/windows/notes.ini")") 2>&1 |
        tr -d '\r' >"$dir/windows.out"
    echo "exit status ${PIPESTATUS[0]}" >>"$dir/windows.out"

    normalize "$dir/linux/notes.ini" >"$dir/linux.ini.txt" &&
        normalize "$dir/windows/notes.ini" >"$dir/windows.ini.txt" ||
        die "could not compare the files of case $name"

    {
        diff -u --label "Wine: notes read" --label "core/IniFile: notes read" \
            "$dir/windows.out" "$dir/linux.out"
        diff -u --label "Wine: $name.ini afterwards" --label "core/IniFile: $name.ini afterwards" \
            "$dir/windows.ini.txt" "$dir/linux.ini.txt"
    } >"$dir/diff"

    known="$fixtures/$name.known-diff"
    if [ ! -s "$dir/diff" ]; then
        echo "PASS $name"
        passed=$((passed + 1))
    elif [ -f "$known" ] && cmp -s "$known" "$dir/diff"; then
        # A difference we accept, recorded exactly: anything else still fails.
        echo "PASS $name (the known difference in fixtures/$name.known-diff)"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        sed 's/^/    /' "$dir/diff"
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
