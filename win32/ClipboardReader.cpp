#include "ClipboardReader.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Services.h"

namespace kavirel {

struct ClipboardReader::Shared {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Running = false;
  // A finished read waiting to be taken: whether it could open the clipboard, the sequence
  // number the clipboard had meanwhile, and its text.
  bool Finished = false;
  bool Opened = false;
  DWORD Sequence = 0;
  std::string Text;
  std::string Kept;  // a copy of Text, to be known
  // The clipboard's text while its sequence number stays KnownSequence.
  bool Known = false;
  DWORD KnownSequence = 0;
  TSharedText KnownText;
};

namespace {

std::string UpToZero(const char* bytes, std::size_t size) {
  const void* zero = std::memchr(bytes, 0, size);
  return std::string(bytes, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size);
}

}  // namespace

ClipboardReader::ClipboardReader() : FShared(std::make_shared<Shared>()) {}

// A read still running goes on without us: its thread holds the shared state, and the
// process may end while it waits for a program that does not answer.
ClipboardReader::~ClipboardReader() = default;

std::string ClipboardReader::Read(std::chrono::milliseconds wait) {
  const DWORD sequence = ::GetClipboardSequenceNumber();
  Shared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Mutex);
  if (sequence != 0 && shared.Known && shared.KnownSequence == sequence) return shared.KnownText.Str();
  // Zero: the system gives no sequence numbers here, so that no read can be matched to one.
  const auto current = [&] { return sequence == 0 || shared.Sequence == sequence; };
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!shared.Running && !(shared.Finished && current())) {
      // Held open by another program: said at once, without a thread.
      if (::GetOpenClipboardWindow()) throw EClipboardError();
      shared.Running = true;
      shared.Finished = false;
      try {
        StartRead();
      } catch (const std::system_error&) {
        shared.Running = false;  // no thread to be had: as if the clipboard were held
        throw EClipboardError();
      }
    }
    shared.Done.wait_for(lock, wait, [&] { return !shared.Running; });
    if (shared.Running) throw EClipboardBusy();  // still on its way: asked again later
    if (!current()) continue;                    // the clipboard changed meanwhile: read again
    shared.Finished = false;
    if (!shared.Opened) throw EClipboardError();
    if (shared.Sequence != 0) {
      shared.Known = true;
      shared.KnownSequence = shared.Sequence;
      shared.KnownText = TSharedText(std::move(shared.Kept));
    }
    return std::move(shared.Text);
  }
  throw EClipboardError();
}

void ClipboardReader::StartRead() {
  std::thread([state = FShared] {
    std::string text;
    bool opened = false;
    DWORD seen = 0;
    // Opened with a window of the reader's own: Wine lets a thread open the clipboard without
    // a window while another program holds it open without one, and our close then ends that
    // program's copy. A message-only window needs no messages pumped for the clipboard.
    const HWND window = ::CreateWindowExA(0, "STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleA(nullptr), nullptr);
    // Tried once: the poll tries again at its next tick.
    if (window && !::GetOpenClipboardWindow() && ::OpenClipboard(window)) {
      opened = true;
      seen = ::GetClipboardSequenceNumber();
      // Text copied as Unicode only is converted to the ANSI code page by the system.
      if (const HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(::GlobalLock(data))) {
          // Never past the block, whose owner may have left the terminating zero out.
          text = UpToZero(bytes, ::GlobalSize(data));
          ::GlobalUnlock(data);
        }
      }
      ::CloseClipboard();
    }
    if (window) ::DestroyWindow(window);
    // The copy kept for later asks is made here, not on the user-interface thread.
    std::string kept = seen != 0 ? text : std::string();
    std::lock_guard<std::mutex> guard(state->Mutex);
    state->Running = false;
    state->Finished = true;
    state->Opened = opened;
    state->Sequence = seen;
    state->Text = std::move(text);
    state->Kept = std::move(kept);
    state->Done.notify_all();
  }).detach();
}

bool ClipboardReader::WaitUntilIdle(std::chrono::milliseconds wait) {
  Shared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Mutex);
  return shared.Done.wait_for(lock, wait, [&] { return !shared.Running; });
}

DWORD ClipboardReader::SequenceIfOwnedBy(HWND owner) {
  // Another program that sets the clipboard becomes its owner, and the number moves.
  const DWORD sequence = ::GetClipboardSequenceNumber();
  const bool ours = ::GetClipboardOwner() == owner;
  return ours && ::GetClipboardSequenceNumber() == sequence ? sequence : 0;
}

void ClipboardReader::Remember(DWORD sequence, TSharedText text) {
  Shared& shared = *FShared;
  std::lock_guard<std::mutex> lock(shared.Mutex);
  shared.Known = true;
  shared.KnownSequence = sequence;
  shared.KnownText = std::move(text);
}

}  // namespace kavirel
