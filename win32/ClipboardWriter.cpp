#include "ClipboardWriter.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "ClipboardReader.h"
#include "Services.h"

namespace kavirel {

namespace {

constexpr wchar_t kClipboardOwnerClass[] = L"KavirelClipboardOwner";

enum class TOutcome { None, Opened, Held, NoMemory };

// How long the program's end waits for a text still on its way to the clipboard.
constexpr std::chrono::seconds kFinishWait{10};

}  // namespace

struct ClipboardWriter::Shared {
  explicit Shared(ClipboardReader& reader) : Reader(reader) {}
  ClipboardReader& Reader;
  std::mutex Mutex;
  std::condition_variable Changed;
  HANDLE Wake = nullptr;  // set when a write is handed over or the writer must end
  bool Started = false;   // the thread and its window are there
  bool Quit = false;
  // The write handed over and not yet taken, and the one being done.
  bool Pending = false;
  bool Busy = false;
  // The pending write: the caller's text while the caller waits for how it went (null: the
  // clipboard is emptied), else a copy (none: emptied).
  bool Waited = false;
  const std::string* Text = nullptr;
  std::optional<std::string> Queued;
  // Each write's number, the last one handed over, and how the last one done ended: the
  // clipboard's sequence number after it when the clipboard then held our text, else zero.
  std::uint64_t Serial = 0;
  std::uint64_t DoneSerial = 0;
  DWORD DoneSequence = 0;
  TOutcome Outcome = TOutcome::None;
};

namespace {

// The clipboard's memory for the text, with the zero that ends a CF_TEXT; null when memory
// cannot be had.
HGLOBAL CopyToGlobal(const std::string& text) {
  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
  if (!block) return nullptr;
  auto* bytes = static_cast<char*>(::GlobalLock(block));
  if (!bytes) {
    ::GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  ::GlobalUnlock(block);
  return block;
}

// What the reader keeps as the clipboard's text: a copy of the block, made while the block
// is still ours. None when the memory for it cannot be had: the reader then reads the text
// back from the clipboard when it is asked.
std::optional<std::string> KnownCopy(HGLOBAL block) {
  std::optional<std::string> copy;
  if (const auto* bytes = static_cast<const char*>(::GlobalLock(block))) {
    try {
      copy.emplace(bytes);
    } catch (const std::bad_alloc&) {
      copy.reset();
    }
    ::GlobalUnlock(block);
  }
  return copy;
}

void PumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

}  // namespace

ClipboardWriter::ClipboardWriter(ClipboardReader& reader) : FShared(std::make_shared<Shared>(reader)) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClipboardOwnerClass;
  ::RegisterClassExW(&windowClass);
  FShared->Wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!FShared->Wake) return;
  try {
    // The writer's thread: waits for the next write, answering its window's messages meanwhile.
    std::thread([shared = FShared, instance] {
      // EmptyClipboard makes the window that opened the clipboard its owner; without one the
      // system refuses the data that follows.
      const HWND owner =
          ::CreateWindowExW(0, kClipboardOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
      {
        std::lock_guard<std::mutex> lock(shared->Mutex);
        shared->Started = owner != nullptr;
        shared->Changed.notify_all();
      }
      if (!owner) return;
      for (;;) {
        ::MsgWaitForMultipleObjectsEx(1, &shared->Wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        PumpMessages();
        std::unique_lock<std::mutex> lock(shared->Mutex);
        if (!shared->Pending) {
          if (shared->Quit) break;
          continue;
        }
        shared->Pending = false;
        shared->Busy = true;
        const std::uint64_t serial = shared->Serial;
        std::optional<std::string> owned;
        const std::string* text = shared->Text;
        if (!shared->Waited) {
          owned = std::move(shared->Queued);
          shared->Queued.reset();
          text = owned ? &*owned : nullptr;
        }
        lock.unlock();

        // While the caller waits: the copy of its text, and the clipboard opened, tried once.
        // Who holds it is asked first: Wine's OpenClipboard waits for a program that holds
        // the clipboard open.
        TOutcome outcome = TOutcome::Opened;
        HGLOBAL block = nullptr;
        std::optional<std::string> known;
        if (text && !(block = CopyToGlobal(*text))) outcome = TOutcome::NoMemory;
        if (outcome == TOutcome::Opened && (::GetOpenClipboardWindow() || !::OpenClipboard(owner))) {
          outcome = TOutcome::Held;
          if (block) ::GlobalFree(block);
        }
        lock.lock();
        shared->Outcome = outcome;
        shared->Text = nullptr;
        shared->Changed.notify_all();
        lock.unlock();

        // The caller has gone on; the system takes the text now.
        DWORD sequence = 0;
        if (outcome == TOutcome::Opened) {
          known = block ? KnownCopy(block) : std::string();
          ::EmptyClipboard();
          // On success the block belongs to the clipboard.
          if (block && !::SetClipboardData(CF_TEXT, block)) {
            ::GlobalFree(block);
            known = std::string();
          }
          ::CloseClipboard();
          // The number is that of our text only if nobody took the clipboard over since:
          // another program that sets it becomes its owner, and the number moves.
          const DWORD before = ::GetClipboardSequenceNumber();
          const bool ours = ::GetClipboardOwner() == owner;
          if (ours && ::GetClipboardSequenceNumber() == before) sequence = before;
        }
        lock.lock();
        shared->DoneSerial = serial;
        shared->DoneSequence = sequence;
        // The reader goes with the writer's owner: once that gave up waiting, it is not told.
        if (sequence && known && !shared->Quit) shared->Reader.Remember(sequence, std::move(*known));
        shared->Busy = false;
        shared->Changed.notify_all();
      }
      ::DestroyWindow(owner);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: every write then finds the clipboard held.
  }
}

ClipboardWriter::~ClipboardWriter() {
  Shared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Mutex);
  shared.Changed.wait_for(lock, kFinishWait, [&] { return !shared.Pending && !shared.Busy; });
  shared.Quit = true;
  if (shared.Wake) ::SetEvent(shared.Wake);
}

void ClipboardWriter::Write(const std::string* text, std::chrono::milliseconds busyWait) {
  Shared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Mutex);
  shared.Changed.wait_for(lock, busyWait, [&] { return shared.Started && !shared.Pending && !shared.Busy; });
  if (!shared.Started) throw EClipboardError();
  if (shared.Pending || shared.Busy) {
    // An earlier text of ours is still on its way (the system takes a large one for seconds):
    // this one follows it, in the place of any other that waits, since each write replaces
    // what was there.
    try {
      shared.Queued = text ? std::optional<std::string>(*text) : std::nullopt;
    } catch (const std::bad_alloc&) {
      throw EClipboardError("Out of memory");
    }
    shared.Pending = true;
    shared.Waited = false;
    ++shared.Serial;
    ::SetEvent(shared.Wake);
    return;
  }
  shared.Pending = true;
  shared.Waited = true;
  ++shared.Serial;
  shared.Text = text;
  shared.Outcome = TOutcome::None;
  ::SetEvent(shared.Wake);
  // Not bounded by a clock: the writer reads the caller's text until it says how it went.
  // What it does meanwhile (a copy of the text, one try to open the clipboard) is bounded.
  shared.Changed.wait(lock, [&] { return shared.Outcome != TOutcome::None; });
  switch (shared.Outcome) {
    case TOutcome::Held: throw EClipboardError();
    case TOutcome::NoMemory: throw EClipboardError("Out of memory");
    default: return;
  }
}

std::optional<std::uint64_t> ClipboardWriter::OwnWrite() const {
  Shared& shared = *FShared;
  std::lock_guard<std::mutex> lock(shared.Mutex);
  if (shared.Pending || shared.Busy) return shared.Serial;
  if (shared.DoneSerial == shared.Serial && shared.DoneSequence != 0 &&
      ::GetClipboardSequenceNumber() == shared.DoneSequence) {
    return shared.Serial;
  }
  return std::nullopt;
}

}  // namespace kavirel
