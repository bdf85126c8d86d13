// Transfers of the X selections CLIPBOARD and PRIMARY, run in the background.
//
// A transfer is a conversation with another program, and that program may answer at once,
// trickle a text in pieces for minutes, stop half-way or never answer at all. So transfers
// run on an X connection and a thread of the reader's own, and the window's thread only asks
// how far a read has come. Each transfer asks through a window made for it alone and
// destroyed when it ends or is given up: an owner that answers late, or goes on sending the
// pieces of a transfer we gave up, writes to a window that no longer exists and can never
// mix its bytes into a later transfer.
//
// Only text is taken as text: an answer typed as anything but one of the text types with
// 8-bit items (numbers, an atom list, a picture) counts as no text form. A text beyond
// kLargestText is not taken in at all: the transfer stops there and holds nothing.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavirel {

class X11SelectionReader {
 public:
  enum Selection { kClipboard = 0, kPrimary = 1 };
  // The largest text taken in. Besides the reader's copy, the view holds one of its own, so
  // a text this large costs about twice as much while it is shown.
  static constexpr std::size_t kLargestText = std::size_t{512} << 20;
  // A finished text up to this size stays with the reader for further reads of the same
  // owner (a slot save marking it as seen, Ctrl+T, a paste). A larger one is handed over to
  // the first reader and not kept twice; a further read transfers it again.
  static constexpr std::size_t kLargestKeptText = std::size_t{16} << 20;

  // What a read is for: the selection's owner, and a count of the ownership changes seen
  // when it was asked for. A text is handed out only for the ownership it was read from.
  struct Key {
    std::uint64_t generation = 0;
    xcb_window_t owner = XCB_WINDOW_NONE;
    friend bool operator==(const Key&, const Key&) = default;
  };
  enum class Outcome {
    Running,   // still on its way (or the owner does not answer)
    Text,      // the text is there
    NoText,    // the owner offers no text form
    TooLarge,  // larger than kLargestText: not taken in
    Failed,    // no connection to the X server
  };

  // onFinished runs on the reader's own thread whenever a wanted read comes to its end.
  explicit X11SelectionReader(std::function<void(Selection)> onFinished);
  ~X11SelectionReader();
  X11SelectionReader(const X11SelectionReader&) = delete;
  X11SelectionReader& operator=(const X11SelectionReader&) = delete;

  // How far the read of the selection for this key has come; for Text, the text goes to
  // `text`. A read for another key is given up for this one, which starts here; only then
  // does the caller wait, at most firstWait, so that a quick owner's answer is there at once.
  // While the same read runs, it is never waited for again. With keep false every outcome
  // is handed out once (for a key that cannot tell one ownership from the next).
  Outcome Read(Selection selection, Key key, std::chrono::milliseconds firstWait, bool keep, std::string& text);
  // The selection has changed hands: a running read is given up, a finished one dropped.
  void Drop(Selection selection);

 private:
  // What the window's thread wants and what it has got, per selection (under FMutex).
  struct Wanted {
    bool active = false;
    Key key;
    Outcome outcome = Outcome::Running;
    std::string text;
  };
  // The conversation with one owner (the reader's thread only).
  struct Transfer {
    bool active = false;
    Key key;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t target = XCB_ATOM_NONE;
    bool incremental = false;
    std::string bytes;
  };

  Outcome HandOut(Wanted& wanted, bool keep, std::string& text);
  void Discard(std::string& text);
  void Wake();
  void Run();
  void Follow(int selection);
  void Begin(int selection, const Key& key);
  void Ask(int selection, xcb_atom_t target);
  void NextTarget(int selection);
  void Finish(int selection, Outcome outcome);
  void Abandon(Transfer& transfer);
  void Dispatch(const xcb_generic_event_t* event);
  void TakeAnswer(int selection);
  void TakeChunk(int selection);
  bool IsText(xcb_atom_t type, std::uint8_t format) const;
  bool Append(std::string& into, const char* data, std::size_t length, bool latin1) const;
  xcb_atom_t Intern(const char* name);

  std::function<void(Selection)> FOnFinished;
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, 2> FSelectionAtoms{};
  xcb_atom_t FProperty = XCB_ATOM_NONE, FUtf8String = XCB_ATOM_NONE, FIncr = XCB_ATOM_NONE;
  std::array<xcb_atom_t, 5> FUtf8Types{};  // text types whose bytes are taken as they are
  int FWakeDescriptor = -1;

  std::mutex FMutex;
  std::condition_variable FFinished;
  std::array<Wanted, 2> FWanted;
  std::vector<std::string> FDiscarded;  // large texts for the reader's thread to give back
  bool FQuit = false;
  bool FBroken = false;

  std::array<Transfer, 2> FTransfers;
  std::thread FThread;
};

}  // namespace kavirel
