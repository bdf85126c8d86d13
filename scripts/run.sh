#!/usr/bin/env bash
# Installs what is missing, builds Kavirel for Linux and starts it from its own folder.
# The slot files, the editor file and the notes file live beside the executable, so the
# program runs from a folder that no rebuild and no `git clean` ever touches:
# ${KAVIREL_HOME:-$HOME/.local/opt/kavirel}.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
home="${KAVIREL_HOME:-$HOME/.local/opt/kavirel}"

bash "$repo/scripts/setup.sh"
cmake --preset linux -S "$repo" >/dev/null
cmake --build --preset linux

mkdir -p "$home"
# Replace the executable only, through a rename, so a running copy is not disturbed.
install -m 755 "$repo/build/linux/qt/Kavirel" "$home/Kavirel.new"
mv -f "$home/Kavirel.new" "$home/Kavirel"
echo "Kavirel runs from $home"
cd "$home"
exec ./Kavirel
