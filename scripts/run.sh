#!/usr/bin/env bash
# Installs what is missing, builds Kavirel for Linux, installs it for this user and starts it
# from its own folder. The slot files, the editor file and the notes file live beside the
# executable, so the program runs from a folder that no rebuild and no `git clean` ever
# touches: ${KAVIREL_HOME:-$HOME/.local/opt/kavirel}. The install also puts Kavirel into the
# desktop's application menu (scripts/install.sh says what goes where).
#
#   scripts/run.sh              build, install, start
#   scripts/run.sh --no-start   build and install only
#   scripts/uninstall.sh        remove the program and its menu entry; the user's files stay
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
start=1
case "${1:-}" in
    "") ;;
    --no-start) start=0 ;;
    *) echo "usage: scripts/run.sh [--no-start]" >&2; exit 2 ;;
esac

bash "$repo/scripts/setup.sh"
cd "$repo"
cmake --preset linux >/dev/null
# Only the program and what it needs (its libraries, its icon): the tests, the Windows build
# and the fuzzers are scripts/test.sh's.
cmake --build --preset linux --target Kavirel
bash "$repo/scripts/install.sh"

[ "$start" = 1 ] || exit 0
. "$repo/scripts/install-paths.sh"
cd "$kavirel_home"
exec ./Kavirel
