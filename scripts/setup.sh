#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kavirel needs.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libxcb1-dev libxcb-xfixes0-dev libxcb-keysyms1-dev libx11-dev
  libxkbcommon-x11-dev
  libgtest-dev libgmock-dev googletest
  fonts-liberation
  xvfb xauth x11-utils x11-xkb-utils xclip xsel xdotool imagemagick
  xwayland wl-clipboard dbus-daemon xdg-desktop-portal libwayland-dev
  kwin-wayland xdg-desktop-portal-kde libkf5globalaccel-bin plasma-wayland-protocols
  sway wtype grim python3-pyqt5 qtwayland5 iproute2
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64
  clang libclang-rt-14-dev clang-format python3 locales fonts-wine
  librsvg2-bin icoutils qt6-translations-l10n desktop-file-utils libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
