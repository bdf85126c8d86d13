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

enum class TOutcome { None, Opened, Held };

// How long the program's end waits for a text still on its way to the clipboard.
constexpr std::chrono::seconds kFinishWait{10};

// From this size on, a text is put on the clipboard as a promise and handed over only when
// a program asks for it. Under Wine, SetClipboardData hands the whole text to the Wine
// server, which answers no other call of this program meanwhile: 200 MB kept the window
// from answering for about a second, although the text was given from another thread
// (some 5 ms per MB). A smaller text is handed over at once: a promise is lost with the
// program when it is killed, and the clipboard is then left without a text.
constexpr std::size_t kPromiseFrom = std::size_t{16} << 20;
// How long the program's end waits for the text it promised to be handed over.
constexpr std::chrono::seconds kHandOverWait{60};

// The text promised on the clipboard by the owner window, kept until a program asks for it
// or the clipboard changes. Only the writer's thread uses it.
struct TPromise {
  std::optional<TSharedText> Text;
};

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
  bool Ended = false;  // the thread is done, and what it promised handed over
};

namespace {

// Puts the text on the clipboard that this thread has open. False when memory for it
// cannot be had.
bool HandOver(const TSharedText& text) {
  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.Str().size() + 1);
  if (!block) return false;
  auto* bytes = static_cast<char*>(::GlobalLock(block));
  if (!bytes) {
    ::GlobalFree(block);
    return false;
  }
  std::memcpy(bytes, text.Str().data(), text.Str().size());
  bytes[text.Str().size()] = '\0';
  ::GlobalUnlock(block);
  // On success the block belongs to the clipboard.
  if (::SetClipboardData(CF_TEXT, block)) return true;
  ::GlobalFree(block);
  return false;
}

// The clipboard owner's window: hands the promised text over when a program asks for it,
// and before the owner goes; forgets it when the clipboard is emptied.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* promise = reinterpret_cast<TPromise*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_RENDERFORMAT:
      // The asking program has the clipboard open.
      if (promise && promise->Text && wParam == CF_TEXT) {
        HandOver(*promise->Text);
        promise->Text.reset();
      }
      return 0;
    case WM_RENDERALLFORMATS:
      if (promise && promise->Text && ::OpenClipboard(hwnd)) {
        if (::GetClipboardOwner() == hwnd) HandOver(*promise->Text);
        ::CloseClipboard();
      }
      if (promise) promise->Text.reset();
      return 0;
    case WM_DESTROYCLIPBOARD:
      if (promise) promise->Text.reset();
      return 0;
    default: return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void PumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// Puts one text on the clipboard (none: empties it) and tells how it went as soon as that
// is known. Returns the clipboard's sequence number after it while the clipboard holds our
// text, else zero.
DWORD WriteOne(HWND owner, TPromise& promise, const std::optional<TSharedText>& text,
               const std::function<void(TOutcome)>& tell) {
  // Tried once. Who holds it is asked first: Wine's OpenClipboard waits for a program that
  // holds the clipboard open.
  if (::GetOpenClipboardWindow() || !::OpenClipboard(owner)) {
    tell(TOutcome::Held);
    return 0;
  }
  tell(TOutcome::Opened);
  // The caller has gone on. Our own last promise goes here too.
  ::EmptyClipboard();
  bool set = true;
  if (text && text->Str().size() >= kPromiseFrom) {
    promise.Text = *text;
    // A promise has no handle to give back: only the error code tells a failure.
    ::SetLastError(ERROR_SUCCESS);
    set = ::SetClipboardData(CF_TEXT, nullptr) != nullptr || ::GetLastError() == ERROR_SUCCESS;
  } else if (text) {
    set = HandOver(*text);
  }
  ::CloseClipboard();
  if (!set) {
    promise.Text.reset();
    return 0;
  }
  return ClipboardReader::SequenceIfOwnedBy(owner);
}

}  // namespace

ClipboardWriter::ClipboardWriter(ClipboardReader& reader) : FShared(std::make_shared<Shared>(reader)) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = OwnerProc;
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
      TPromise promise;
      ::SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&promise));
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

        const DWORD sequence = WriteOne(owner, promise, text, [&](TOutcome outcome) {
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
      // What was promised goes on the clipboard before the owner goes: the text the user put
      // there last stays after the program ends.
      ::SendMessageW(owner, WM_RENDERALLFORMATS, 0, 0);
      ::SetWindowLongPtrW(owner, GWLP_USERDATA, 0);
      ::DestroyWindow(owner);
      std::lock_guard<std::mutex> lock(shared->Mutex);
      shared->Ended = true;
      shared->Changed.notify_all();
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
  if (!shared.Wake || !shared.Started) return;
  ::SetEvent(shared.Wake);
  shared.Changed.wait_for(lock, kHandOverWait, [&] { return shared.Ended; });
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
  if (shared.Outcome == TOutcome::Held) throw EClipboardError();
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
