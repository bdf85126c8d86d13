#!/usr/bin/env bash
# Kavirel's Linux build beside CopyQ, in one go on a private Xvfb; prints one table.
# Installs what it needs (Debian packages, through sudo when not root), builds Kavirel with
# the linux preset unless KAVIREL_BUILD_DIR names a build to measure, then runs the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(copyq xclip xdotool xvfb x11-utils g++ libxcb1-dev cmake ninja-build
  sway wtype wl-clipboard xwayland iproute2 kwin-wayland xdg-desktop-portal-kde libkf5globalaccel-bin
  python3-pyqt5 qtwayland5 dbus-daemon libglib2.0-bin)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

if [[ -z "${KAVIREL_BUILD_DIR:-}" ]]; then
  bash scripts/setup.sh
  cmake --preset linux
  cmake --build --preset linux
  export KAVIREL_BUILD_DIR="$PWD/build/linux"
fi
exec python3 bench/kavirel_bench.py
