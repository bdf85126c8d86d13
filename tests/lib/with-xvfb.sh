#!/usr/bin/env bash
# Runs a command on a private Xvfb (DISPLAY set to it) that ends with the command; the
# command's exit status is the script's.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kavirel-xvfb.XXXXXX")"
# shellcheck source=wine-xvfb.sh
. "$here/wine-xvfb.sh"
trap 'stop_wine_and_xvfb; rm -rf "$work"' EXIT
if ! start_xvfb; then
    echo "with-xvfb.sh: Xvfb did not start" >&2
    exit 1
fi
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
"$@"
