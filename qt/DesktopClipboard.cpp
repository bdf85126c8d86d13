#include "DesktopClipboard.h"

#include "WaylandClipboard.h"
#include "X11Clipboard.h"

namespace kavirel {

std::unique_ptr<DesktopClipboard> MakeDesktopClipboard() {
  // GNOME's mutter offers no data control, but passes the clipboard between its Wayland
  // programs and Xwayland both ways whatever has the focus: there the X11 selections serve.
  if (std::unique_ptr<WaylandClipboard> wayland = WaylandClipboard::Connect()) return wayland;
  return std::make_unique<X11Clipboard>();
}

}  // namespace kavirel
