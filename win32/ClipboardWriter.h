// Puts the program's texts on the clipboard from a thread of its own.
//
// Under Wine, SetClipboardData hands the whole text to the Wine server, which serves no other
// call of the program meanwhile: a text of 200 MB kept the window from answering for
// seconds. The caller waits only until the clipboard is open, so that a clipboard held by
// another program is still reported at once. A large text is then promised rather than
// given: the owner window hands it over when a program asks for it (WM_RENDERFORMAT), and
// before the program ends. While a write is on its way the clipboard is open on the
// writer's thread, which the poll and the reader see as a clipboard held by another program.
//
// The clipboard's owner is a window of the writer's own thread, which answers the messages
// other programs send to the owner whenever it waits for the next text.
#pragma once

#include "Win32Api.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "SharedText.h"

namespace kavirel {

class ClipboardReader;

class ClipboardWriter {
 public:
  // The reader is told each text written, as the clipboard's text while nobody changes it.
  explicit ClipboardWriter(ClipboardReader& reader);
  // Waits a while for a write still on its way, and for a promised text to be handed over,
  // so that the text the user put on the clipboard last is there after the program ends.
  ~ClipboardWriter();
  ClipboardWriter(const ClipboardWriter&) = delete;
  ClipboardWriter& operator=(const ClipboardWriter&) = delete;

  // Empties the clipboard and puts the text on it as its only content (none: leaves it
  // empty). Returns once the clipboard is open for it; the text is kept, not copied.
  // Throws EClipboardError when another program holds the clipboard. While an earlier write is still on its way after
  // `busyWait`, the text follows it (the last of such texts only) and the write returns at once; should another program
  // hold the clipboard by then, it is dropped.
  void Write(std::optional<TSharedText> text, std::chrono::milliseconds busyWait);
  // The number of the program's last write while the clipboard is (or is about to be) what
  // that write made it: from the moment it is handed over, while it is on its way, and after
  // as long as nobody changes the clipboard. None once another program changed it or the
  // write failed.
  std::optional<std::uint64_t> OwnWrite() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> FShared;
};

}  // namespace kavirel
