# Where scripts/install.sh puts Kavirel and scripts/uninstall.sh looks for it; sourced by both.
#   kavirel_home          the program's folder: $KAVIREL_HOME, or ~/.local/opt/kavirel
#   kavirel_exe           the executable in it
#   kavirel_applications  the user's menu entries: $XDG_DATA_HOME/applications
#   kavirel_entry         Kavirel's entry there
#   kavirel_icons         the user's hicolor icon theme: $XDG_DATA_HOME/icons/hicolor
#   kavirel_autostart     Kavirel's entry among the programs started at log-in, where a
#                         desktop's settings put a copy of the menu entry

# XDG base folders must be absolute paths; anything else counts as not set.
xdg_folder() {
    case "$1" in
        /*) printf '%s' "$1" ;;
        *) printf '%s' "$2" ;;
    esac
}

kavirel_home="${KAVIREL_HOME:-$HOME/.local/opt/kavirel}"
case "$kavirel_home" in
    /*) ;;
    *) kavirel_home="$PWD/$kavirel_home" ;;
esac
kavirel_home="${kavirel_home%/}"
kavirel_exe="$kavirel_home/Kavirel"
kavirel_data="$(xdg_folder "${XDG_DATA_HOME:-}" "$HOME/.local/share")"
kavirel_applications="$kavirel_data/applications"
kavirel_entry="$kavirel_applications/kavirel.desktop"
kavirel_icons="$kavirel_data/icons/hicolor"
kavirel_autostart="$(xdg_folder "${XDG_CONFIG_HOME:-}" "$HOME/.config")/autostart/kavirel.desktop"

# A value of a desktop entry's string key: backslashes doubled.
desktop_string() {
    printf '%s' "${1//\\/\\\\}"
}

# A path (without %, which install.sh refuses) as the one argument of a desktop entry's Exec
# key: in double quotes, with ", `, $ and \ escaped by a backslash; then, as in any string value,
# every backslash doubled.
desktop_exec_argument() {
    local s="$1"
    s="${s//\\/\\\\}"
    s="${s//\"/\\\"}"
    s="${s//\`/\\\`}"
    s="${s//\$/\\\$}"
    desktop_string "\"$s\""
}
