// The X11 CLIPBOARD selection as Kavirel's plain-text clipboard.
//
// Reading goes through a connection of our own rather than QClipboard: QClipboard waits
// seconds for an owner that does not answer and then reports an empty clipboard, while we
// must tell "no text" from "the owner did not answer" (the counterpart of a clipboard held
// open by another program on Windows) and must never freeze the window for long.
// Owner changes come from XFixes on the same connection and move the change token.
// Setting is left to QClipboard, which serves other programs' requests (and large
// transfers) from the event loop.
#pragma once

#include <xcb/xcb.h>

#include <QClipboard>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Services.h"

namespace kavirel {

// Pasting into the editor or a note (Ctrl+V, Shift+Insert, the context menu, a middle-click)
// would read through QClipboard and freeze the window for many seconds while an owner does
// not answer. This filter, installed on the application by X11Clipboard, does those reads
// through our own reader instead: while the selection is held nothing is pasted, as on Windows.
class TextEditingGuard;

class X11Clipboard : public IClipboard {
 public:
  // How long one step of a transfer may wait for the owner before it counts as not answering.
  static constexpr std::chrono::milliseconds kAnswerTimeout{250};
  // An owner that let a request time out is not asked again for this long (unless it
  // answers late or another program takes the clipboard), so the window never stalls at
  // every tick of the poll.
  static constexpr std::chrono::milliseconds kSilentOwnerRetry{2000};
  // Room reserved up front for an incremental transfer is at most this, whatever the owner says.
  static constexpr std::size_t kLargestSizeBelieved = std::size_t{1} << 30;

  X11Clipboard();
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::string ReadText() override;
  // The PRIMARY selection's text (what was last selected anywhere), for a middle-click paste.
  // The same short wait as for the clipboard; throws EClipboardError when the owner does not
  // answer. PRIMARY changes with every selection the user makes, so it has no part in the
  // change token, and its owner's silence is remembered apart from the clipboard's.
  std::string ReadPrimaryText();
  void SetText(const std::string& text) override;
  void Clear() override;
  std::uint64_t ChangeToken() override;

  // The connection's descriptor: readable when an X event may move the change token.
  int EventDescriptor() const;
  // Called whenever the change token moves, so an idle poll can wake up at once.
  std::function<void()> OnTokenMoved;

 private:
  // One selection we read: its atom, the property of our window its owner answers into (one
  // per selection, so that a late answer for one never lands in a transfer of the other),
  // Qt's name for it, and the owner that last let a request time out.
  struct Selection {
    xcb_atom_t atom = 0;
    QClipboard::Mode mode = QClipboard::Clipboard;
    xcb_atom_t property = 0;
    xcb_window_t silentOwner = 0;
    std::chrono::steady_clock::time_point silentSince;
  };
  enum class Conversion { Done, Refused };
  struct DrainAtEnd;
  xcb_window_t OwnerOf(const Selection& selection);
  std::string Read(Selection& selection);
  std::string ReadFrom(Selection& selection, xcb_window_t owner);
  static std::string OwnText(QClipboard::Mode mode);
  Conversion Convert(Selection& selection, xcb_window_t owner, xcb_atom_t target, std::string& bytes,
                     xcb_atom_t& type);
  xcb_generic_event_t* WaitFor(const Selection& selection, std::uint8_t responseType, xcb_atom_t atom,
                               std::chrono::steady_clock::time_point deadline);
  [[noreturn]] void OwnerIsSilent(Selection& selection, xcb_window_t owner);
  bool OwnedByQt(xcb_window_t owner, QClipboard::Mode mode) const;
  void RefuseWhileOwnerIsSilent();
  void Consider(xcb_generic_event_t* event);
  void DrainEvents();
  void MoveToken();
  xcb_atom_t Intern(const char* name);

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FWindow = 0;
  std::uint8_t FXFixesEventBase = 0;
  bool FHaveXFixes = false;
  Selection FClipboard, FPrimary;
  xcb_atom_t FUtf8String = 0, FIncr = 0;
  std::uint64_t FToken = 1;
  TextEditingGuard* FGuard = nullptr;
  bool FOwnedByUs = false;  // QClipboard's view, as of the last ChangeToken
};

}  // namespace kavirel
