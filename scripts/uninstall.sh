#!/usr/bin/env bash
# Removes what scripts/install.sh (and so scripts/run.sh) installed for the current user: the
# executable, its menu entry, its icons, and its entry among the programs started at log-in
# when the desktop's settings made one for this program.
#
# The user's files stay where they are: they live beside the executable (the notes file
# Kavirel.ini and the folder "Clipboard Text Files" with the slot files and the editor file),
# so only the executable is removed from the program's folder, never the folder itself while
# anything else is in it. Installing again finds them as they were. A copy of Kavirel that is
# still running goes on working and saves its files there when it is closed.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
. "$repo/scripts/install-paths.sh"

rm -f "$kavirel_exe" "$kavirel_exe.new"
rm -f "$kavirel_entry" "$kavirel_entry.new"
removed_icon=0
for icon in "$kavirel_icons"/*/apps/kavirel.png "$kavirel_icons"/scalable/apps/kavirel.svg; do
    [ -e "$icon" ] || continue
    rm -f "$icon"
    removed_icon=1
done
if [ "$removed_icon" = 1 ]; then
    touch "$kavirel_icons"
    if [ -f "$kavirel_icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
        gtk-update-icon-cache --quiet "$kavirel_icons" || true
    fi
fi
# A copy of the menu entry that starts this very program at log-in would only fail from now on.
if [ -f "$kavirel_autostart" ] &&
    grep -qxF "Exec=$(desktop_exec_argument "$kavirel_exe")" "$kavirel_autostart"; then
    rm -f "$kavirel_autostart"
fi

if rmdir "$kavirel_home" 2>/dev/null; then
    echo "Kavirel is removed."
else
    echo "Kavirel is removed. Your notes, slots and editor text stay in $kavirel_home"
fi
