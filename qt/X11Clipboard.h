// The X11 CLIPBOARD selection as Kavirel's plain-text clipboard.
//
// Reading goes through a reader of our own rather than QClipboard: QClipboard waits seconds
// for an owner that does not answer and then reports an empty clipboard, while we must tell
// "no text" from "the owner has not answered" (the counterpart of a clipboard held open by
// another program on Windows) and must never make the window wait. Transfers run in the
// background (X11SelectionReader); a read on the window's thread takes a finished text of
// the current owner, and otherwise raises "Cannot open clipboard" while the text is on its
// way, so the poll tries again at its next tick.
//
// Owner changes come from XFixes on a connection of the window's thread and move the change
// token. Setting is left to QClipboard, which serves other programs' requests (and large
// transfers) from the event loop. X11 has no clipboard lock: taking or dropping the
// selection needs nobody's consent, so setting and clearing never fail on another program.
#pragma once

#include <xcb/xcb.h>

#include <QClipboard>
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DesktopClipboard.h"
#include "X11SelectionReader.h"

namespace kavirel {

class X11Clipboard : public DesktopClipboard {
 public:
  // How long a read that has just begun is waited for, so that a quick owner's text is
  // there at once (Ctrl+T on an ordinary program). A read still running after that is never
  // waited for again.
  static constexpr std::chrono::milliseconds kFirstWait{50};

  X11Clipboard();
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::string ReadText() override;
  std::string ReadPrimaryText() override;
  void SetText(const TSharedText& text) override;
  void Clear() override;
  std::uint64_t ChangeToken() override;

  // The connection's descriptor: readable when an X event may move the change token.
  int EventDescriptor() const override;
  // The X server's word: the selection's owner is Qt's window, which serves our text.
  void WhenSet(std::function<void(bool held)> done) override;

 private:
  struct DrainAtEnd;
  std::string Read(X11SelectionReader::Selection selection);
  xcb_window_t OwnerOf(xcb_atom_t selection);
  static std::string OwnText(QClipboard::Mode mode);
  static bool OwnedByQt(xcb_window_t owner, QClipboard::Mode mode);
  void Consider(xcb_generic_event_t* event);
  void DrainEvents();
  void MoveToken();
  bool Connected() const;
  xcb_atom_t Intern(const char* name);

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FWindow = 0;
  std::uint8_t FXFixesEventBase = 0;
  bool FHaveXFixes = false;
  xcb_atom_t FClipboardAtom = 0;
  std::uint64_t FToken = 1;
  std::uint64_t FPrimaryToken = 1;  // moves with PRIMARY's owner changes, and wakes nobody
  // Moves with the server's word on the clipboard's owner only: a read of one owner's text
  // goes on when Qt learns late that it lost the clipboard. Asked again for the same text
  // while it is still sending the first answer, a program such as xclip stops answering.
  std::uint64_t FClipboardOwnerChanges = 1;
  std::uint64_t FTooLargeToken = 0;  // the token for which OnTextTooLarge was last called
  bool FOwnedByUs = false;           // QClipboard's view, as of the last ChangeToken
  int FFinishedDescriptor = -1;      // readable when a clipboard read has finished
  std::unique_ptr<QSocketNotifier> FFinishedNotifier;
  std::unique_ptr<X11SelectionReader> FReader;
};

}  // namespace kavirel
