// The Linux front end's clipboard: the X11 selections through Xwayland or an X server
// (X11Clipboard), or the compositor's data control on a Wayland desktop that offers it
// (WaylandClipboard). Besides what the core asks of a clipboard, the entry and the pastes into
// the editor and the notes need a little more: PRIMARY, the notices that wake the poll, and a
// word on whether a text set is what the desktop's programs now get.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Services.h"

namespace kavirel {

class DesktopClipboard : public IClipboard {
 public:
  // The PRIMARY selection's text (what was last selected anywhere), for a middle-click paste.
  // Read the same way as the clipboard, and throws EClipboardError the same way while its text
  // is on its way. PRIMARY changes with every selection the user makes, so it has no part in
  // the change token.
  virtual std::string ReadPrimaryText() = 0;
  // A descriptor that is readable when the change token may have moved (the entry then calls
  // ChangeToken()), or -1 where the notice comes through OnTokenMoved alone.
  virtual int EventDescriptor() const = 0;
  // Calls done on the user-interface thread, once the desktop has answered for the latest
  // SetText: true when the clipboard that the user's programs read holds that text.
  virtual void WhenSet(std::function<void(bool held)> done) = 0;

  // Called whenever the change token moves, so an idle poll can wake up at once.
  std::function<void()> OnTokenMoved;
  // Called when a read of the clipboard has finished in the background: the poll takes its
  // text at its next tick.
  std::function<void()> OnReadFinished;
  // Called once for each new owner whose text is beyond the largest text taken in
  // (X11SelectionReader::kLargestText): it is not taken in, and the window shows nothing new.
  std::function<void()> OnTextTooLarge;
};

// The clipboard for this session: the compositor's data control where the session is Wayland
// and the compositor offers it, the X11 selections everywhere else.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

}  // namespace kavirel
