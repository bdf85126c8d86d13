#!/usr/bin/env bash
# Installs the Linux build of Kavirel for the current user, without building or starting it
# (scripts/run.sh builds, runs this and starts the program):
#
#   the program     ${KAVIREL_HOME:-$HOME/.local/opt/kavirel}/Kavirel
#   a menu entry    ${XDG_DATA_HOME:-$HOME/.local/share}/applications/kavirel.desktop
#   the icon        ${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/<size>/apps/kavirel.png
#                   and .../hicolor/scalable/apps/kavirel.svg
#
# With the entry, desktops list Kavirel in their application menu, from where it can be pinned
# and added to the programs started at log-in. Kavirel keeps the user's files beside its
# executable (the notes file Kavirel.ini and the folder "Clipboard Text Files"); installing
# again replaces the program and its entries only. scripts/uninstall.sh removes them.
#
# The build is taken from build/linux, or from $KAVIREL_BUILD_DIR.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
. "$repo/scripts/install-paths.sh"
build="${KAVIREL_BUILD_DIR:-$repo/build/linux}"

for needed in "$build/qt/Kavirel" "$build/icons/kavirel-16.png"; do
    if [ ! -f "$needed" ]; then
        echo "install.sh: $needed is missing: build first (cmake --preset linux && cmake --build --preset linux --target Kavirel)" >&2
        exit 1
    fi
done
# The entry names the program by its path, so the path must be text that an entry can hold
# and that menus can start a program from: UTF-8 without control characters, and no %, which
# GLib-based menus refuse in a program's path even when escaped as the format asks.
if [[ "$kavirel_home" == *[[:cntrl:]%]* ]] || ! printf '%s' "$kavirel_home" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "install.sh: desktop menus cannot start a program from \"$kavirel_home\" (a %, a control character or" \
        "a name that is not UTF-8); choose another folder with KAVIREL_HOME" >&2
    exit 1
fi

# The program: only the executable is replaced, through a rename, so a running copy goes on
# undisturbed and the user's files beside it are never touched.
mkdir -p "$kavirel_home"
# A copy cut short (a full disk) is removed at once: left behind, it would hold the space the
# user's notes and editor text need at the next save.
trap 'rm -f "$kavirel_home/Kavirel.new" "$kavirel_entry.new"' EXIT
install -m 755 "$build/qt/Kavirel" "$kavirel_home/Kavirel.new"
mv -f "$kavirel_home/Kavirel.new" "$kavirel_exe"

# The icon, in the size folders of the hicolor theme, which every desktop looks in.
for png in "$build"/icons/kavirel-*.png; do
    size="${png##*/kavirel-}"
    size="${size%.png}"
    install -D -m 644 "$png" "$kavirel_icons/${size}x${size}/apps/kavirel.png"
done
install -D -m 644 "$repo/icons/kavirel.svg" "$kavirel_icons/scalable/apps/kavirel.svg"
# Icon caches notice new icons by the theme folder's time; one that exists is brought up to date.
touch "$kavirel_icons"
if [ -f "$kavirel_icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache --quiet "$kavirel_icons" || true
fi

# The menu entry, written whole and then renamed into place.
mkdir -p "$kavirel_applications"
cat >"$kavirel_entry.new" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.4
Name=Kavirel
GenericName=Vágólapkezelő
Comment=A vágólap szövegének megjelenítése, mentése húsz helyre és egyszerű szöveggé alakítása
Keywords=vágólap;szöveg;jegyzet;dátum;Ctrl+T;
Exec=$(desktop_exec_argument "$kavirel_exe")
TryExec=$(desktop_string "$kavirel_exe")
Icon=kavirel
Terminal=false
Categories=Utility;
StartupWMClass=Kavirel
ENTRY
chmod 644 "$kavirel_entry.new"
mv -f "$kavirel_entry.new" "$kavirel_entry"

echo "Kavirel is installed in $kavirel_home, with its menu entry $kavirel_entry"
