// Reads the clipboard's plain text (CF_TEXT) on a thread of its own.
//
// GetClipboardData waits for the program that owns the clipboard when that program renders
// its data only on request, and a program that hangs holds the reader with it; under Wine a
// text of 20 MB takes half a second to arrive even from a program that answers. Neither
// belongs on the user-interface thread, which must answer the user meanwhile. A read still
// running counts as a clipboard that cannot be opened: the poll tries again at its next tick
// and takes the text once it is there.
//
// The text of the latest read is kept with the clipboard's sequence number, and so is the
// text the program put on the clipboard itself: asked again while the number stays, the
// reader answers at once without transferring the text again.
#pragma once

#include "Win32Api.h"

#include <chrono>
#include <memory>
#include <string>

#include "SharedText.h"

namespace kavirel {

class ClipboardReader {
 public:
  ClipboardReader();
  ~ClipboardReader();
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;

  // The clipboard's text, up to its first zero byte; empty when it holds no text. Waits at
  // most `wait` for a read to end; throws EClipboardBusy when the read is still running, and
  // EClipboardError when the clipboard could not be opened (another program holds it).
  std::string Read(std::chrono::milliseconds wait);
  // Before the program opens the clipboard itself: waits at most `wait` for a running read
  // to end. False when it still runs (the clipboard is open on the reader's thread).
  bool WaitUntilIdle(std::chrono::milliseconds wait);
  // The program has just put this text on the clipboard, whose sequence number is now
  // `sequence`. Kept as the clipboard's text while the number stays.
  void Remember(DWORD sequence, TSharedText text);
  // The clipboard's sequence number when `owner` owns the clipboard, else zero: the number is
  // that of our text only if nobody took the clipboard over since we closed it.
  static DWORD SequenceIfOwnedBy(HWND owner);

 private:
  struct Shared;
  // Reads on a thread of its own, which reports to the shared state when it is done.
  void StartRead();
  std::shared_ptr<Shared> FShared;
};

}  // namespace kavirel
