#include "ClipboardWriter.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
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
  // The write handed over and not yet taken (its text; none: the clipboard is emptied),
  // whether its caller waits for the outcome, and whether one is being done.
  bool Pending = false;
  std::optional<TSharedText> Text;
  bool Waited = false;
  TOutcome Outcome = TOutcome::None;
  bool Busy = false;
  // Each write's number, the last one handed over, and how the last one done ended: the
  // clipboard's sequence number after it when the clipboard then held our text, else zero.
  std::uint64_t Serial = 0;
  std::uint64_t DoneSerial = 0;
  DWORD DoneSequence = 0;
};

namespace {

void PumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// Puts one text on the clipboard (none: empties it) and tells how it went: the outcome as
// soon as it is known, the sequence number once the system has the text. Returns the
// clipboard's sequence number after it while the clipboard holds our text, else zero.
DWORD WriteOne(HWND owner, const std::optional<TSharedText>& text, const std::function<void(TOutcome)>& tell) {
  // While the caller waits: the clipboard's memory for the text and the clipboard opened,
  // tried once. Who holds it is asked first: Wine's OpenClipboard waits for a program that
  // holds the clipboard open.
  HGLOBAL block = nullptr;
  if (text) {
    block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text->Str().size() + 1);
    if (!block) {
      tell(TOutcome::NoMemory);
      return 0;
    }
  }
  if (::GetOpenClipboardWindow() || !::OpenClipboard(owner)) {
    if (block) ::GlobalFree(block);
    tell(TOutcome::Held);
    return 0;
  }
  tell(TOutcome::Opened);

  // The caller has gone on. The copy, and under Wine the hand-over of the whole text to the
  // Wine server, take time in proportion to the text.
  if (block) {
    if (auto* bytes = static_cast<char*>(::GlobalLock(block))) {
      std::memcpy(bytes, text->Str().data(), text->Str().size());
      bytes[text->Str().size()] = '\0';
      ::GlobalUnlock(block);
    } else {
      ::GlobalFree(block);
      block = nullptr;
    }
  }
  ::EmptyClipboard();
  // On success the block belongs to the clipboard.
  const bool set = !block || ::SetClipboardData(CF_TEXT, block);
  if (!set) ::GlobalFree(block);
  ::CloseClipboard();
  if (text && !set) return 0;
  // The number is that of our text only if nobody took the clipboard over since: another
  // program that sets it becomes its owner, and the number moves.
  const DWORD sequence = ::GetClipboardSequenceNumber();
  const bool ours = ::GetClipboardOwner() == owner;
  return ours && ::GetClipboardSequenceNumber() == sequence ? sequence : 0;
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
        const bool waited = shared->Waited;
        const std::optional<TSharedText> text = std::move(shared->Text);
        shared->Text.reset();
        lock.unlock();

        const DWORD sequence = WriteOne(owner, text, [&](TOutcome outcome) {
          if (!waited) return;
          std::lock_guard<std::mutex> told(shared->Mutex);
          shared->Outcome = outcome;
          shared->Changed.notify_all();
        });

        lock.lock();
        shared->DoneSerial = serial;
        shared->DoneSequence = sequence;
        // The reader goes with the writer's owner: once that gave up waiting, it is not told.
        if (sequence && !shared->Quit) shared->Reader.Remember(sequence, text.value_or(TSharedText()));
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

void ClipboardWriter::Write(std::optional<TSharedText> text, std::chrono::milliseconds busyWait) {
  Shared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Mutex);
  shared.Changed.wait_for(lock, busyWait, [&] { return shared.Started && !shared.Pending && !shared.Busy; });
  if (!shared.Started) throw EClipboardError();
  ++shared.Serial;
  shared.Pending = true;
  shared.Text = std::move(text);
  if (shared.Busy) {
    // An earlier text of ours is still on its way (the system takes a large one for seconds):
    // this one follows it, in the place of any other that waits, since each write replaces
    // what was there.
    shared.Waited = false;
    ::SetEvent(shared.Wake);
    return;
  }
  shared.Waited = true;
  shared.Outcome = TOutcome::None;
  ::SetEvent(shared.Wake);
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
