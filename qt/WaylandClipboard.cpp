#include "WaylandClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ReleaseText.h"
#include "X11SelectionReader.h"

namespace kavirel {

namespace {

using Clock = std::chrono::steady_clock;

// The text types taken from another program, best first: UTF-8 under the Wayland programs'
// names and the X11 ones that the compositor's bridge passes on, then Latin-1 (`STRING`).
// Anything else (a picture, a file list, rich text alone) is no text.
constexpr std::array<const char*, 5> kReadTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                   "STRING"};
constexpr int kLatin1Rank = 4;

// A MIME type's rank in kReadTypes, its letters and spaces as other programs may write them
// ("text/plain; charset=UTF-8").
int RankOf(const char* type) {
  std::string plain;
  for (const char* c = type; *c; ++c) {
    if (*c != ' ') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  for (std::size_t rank = 0; rank < kReadTypes.size(); ++rank) {
    std::string wanted = kReadTypes[rank];
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (plain == wanted) return static_cast<int>(rank);
  }
  return -1;
}

std::string Latin1AsUtf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size() + static_cast<std::size_t>(std::count_if(latin1.begin(), latin1.end(), [](char c) {
                 return static_cast<unsigned char>(c) >= 0x80;
               })));
  for (const char byte : latin1) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// A reader of ours that has gone away leaves a SIGPIPE with the clipboard's thread, where it
// is blocked: taken back here, so that it never reaches the process.
void DropBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{};
  while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
}

struct Globals {
  std::uint32_t seat = 0, seatVersion = 0;
  std::uint32_t control = 0, controlVersion = 0;
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
      auto& globals = *static_cast<Globals*>(data);
      if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == 0) {
        globals.seat = name;
        globals.seatVersion = version;
      } else if (std::strcmp(interface, kWlrDataControlGlobal) == 0) {
        globals.control = name;
        globals.controlVersion = version;
      }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

const std::array<const char*, 5> WaylandClipboard::kOfferedTypes = {"text/plain;charset=utf-8", "text/plain",
                                                                    "UTF8_STRING", "TEXT", "STRING"};

// A round trip through the compositor: the answer to WhenSet, once every event that the
// compositor sent before it (another program's set that cancels ours) has been seen.
struct WaylandClipboard::Sync {
  WaylandClipboard* clipboard = nullptr;
  wl_callback* callback = nullptr;
  DataSelection selection = kClipboardSelection;
  std::uint64_t set = 0;
  std::function<void(bool)> done;
};

namespace {

// The round trip that ends the start: every global is known by then.
const wl_callback_listener kGlobalsListener = {
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

}  // namespace

std::unique_ptr<WaylandClipboard> WaylandClipboard::Connect() {
  // Only a session that names its Wayland display is a Wayland session; libwayland would
  // otherwise try a display of its default name.
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return nullptr;
  std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard());
  if (!clipboard->Start()) return nullptr;
  return clipboard;
}

WaylandClipboard::WaylandClipboard() : FContext(std::make_unique<QObject>()) {}

bool WaylandClipboard::Start() {
  FWakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeDescriptor < 0) return false;
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait_for(lock, kConnectWait, [this] { return FReady; });
  return FReady && !FBroken;
}

WaylandClipboard::~WaylandClipboard() {
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQuit = true;
    }
    Wake();
    FThread.join();
  }
  if (FWakeDescriptor >= 0) ::close(FWakeDescriptor);
  FContext.reset();  // calls still posted by the thread go with it
}

void WaylandClipboard::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(FWakeDescriptor, &one, sizeof one);
}

void WaylandClipboard::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(FContext.get(), std::move(call), Qt::QueuedConnection);
}

// ---- the window's thread --------------------------------------------------------------------

void WaylandClipboard::MoveToken() {
  ++FToken;
  if (OnTokenMoved) OnTokenMoved();
}

std::uint64_t WaylandClipboard::ChangeToken() {
  bool moved = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    moved = FClipboardChanges != FSeenChanges;
    FSeenChanges = FClipboardChanges;
  }
  if (moved) MoveToken();
  return FToken;
}

std::string WaylandClipboard::ReadText() { return Read(kClipboardSelection); }

std::string WaylandClipboard::ReadPrimaryText() { return Read(kPrimarySelection); }

std::string WaylandClipboard::Read(DataSelection selection) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (FBroken) throw EClipboardError();
  const Published& published = FPublished[selection];
  if (published.own) return published.ownText.Str();
  if (!published.text) return {};  // empty, or no text form (a picture only): no error
  Wanted& wanted = FWanted[selection];
  const auto thisRead = [&] { return wanted.active && wanted.generation == published.generation; };
  if (!thisRead()) {
    Discard(wanted.text);
    wanted = Wanted{true, published.generation, Outcome::Running, {}};
    Wake();
    FChanged.wait_for(lock, kFirstWait, [&] { return !thisRead() || wanted.outcome != Outcome::Running || FBroken; });
    if (FBroken) throw EClipboardError();
  }
  const Outcome outcome = thisRead() ? wanted.outcome : Outcome::Running;
  switch (outcome) {
    case Outcome::Running: throw EClipboardBusy();
    case Outcome::NoText: return {};
    case Outcome::Text: {
      // A text of the usual size stays for further reads of the same selection (the mark as
      // seen, Ctrl+T, a paste); a larger one is handed over, not kept twice.
      if (wanted.text.size() <= X11SelectionReader::kLargestKeptText) return wanted.text;
      std::string text = std::move(wanted.text);
      wanted = Wanted{};
      return text;
    }
    case Outcome::TooLarge:
      lock.unlock();
      if (selection == kClipboardSelection && FTooLargeToken != ChangeToken()) {
        FTooLargeToken = FToken;
        if (OnTextTooLarge) OnTextTooLarge();
      }
      throw EClipboardError();
    case Outcome::Failed: break;
  }
  throw EClipboardError();
}

// A text the window's thread lets go of: a large one is given back on the clipboard's thread
// (under FMutex).
void WaylandClipboard::Discard(std::string& text) {
  if (text.capacity() > X11SelectionReader::kLargestKeptText) {
    FDiscarded.push_back(std::move(text));
    Wake();
  } else {
    Release(text);
  }
}

void WaylandClipboard::SetText(const TSharedText& text) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FBroken) throw EClipboardError();
    // Ours from now on, for every read of this program, while the compositor takes it over.
    Published& published = FPublished[kClipboardSelection];
    published.own = true;
    published.ownSet = ++FSets;
    published.ownText = text;
    FCommands.push_back(Command{Command::Set, kClipboardSelection, FSets, text, {}});
  }
  Wake();
  MoveToken();
}

void WaylandClipboard::Clear() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FBroken) throw EClipboardError();
    // Empty for every read from now on, until the compositor tells of another selection.
    Published& published = FPublished[kClipboardSelection];
    const std::uint64_t generation = published.generation + 1;
    published = Published();
    published.generation = generation;
    FCommands.push_back(Command{Command::Clear, kClipboardSelection, 0, {}, {}});
  }
  Wake();
  MoveToken();
}

void WaylandClipboard::WhenSet(std::function<void(bool held)> done) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FBroken) {
      FCommands.push_back(Command{Command::Confirm, kClipboardSelection, FSets, {}, std::move(done)});
      done = nullptr;
    }
  }
  if (done) {
    done(false);
    return;
  }
  Wake();
}

// ---- the clipboard's thread -----------------------------------------------------------------

void WaylandClipboard::Run() {
  // Copying a large text must not take the processor from the window's thread.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  // A reader that closes its pipe before it has our whole text is no error of ours.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  Globals globals;
  bool globalsKnown = false;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_callback* globalsDone = nullptr;
  bool started = false;
  FDisplay = wl_display_connect(nullptr);
  if (FDisplay) {
    registry = wl_display_get_registry(FDisplay);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    globalsDone = wl_display_sync(FDisplay);
    wl_callback_add_listener(globalsDone, &kGlobalsListener, &globalsKnown);
  }
  const auto startEnded = [this](bool well) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReady = true;
      FBroken = !well;
    }
    FChanged.notify_all();
  };

  while (FDisplay) {
    std::deque<Command> commands;
    std::vector<std::string> discarded;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FQuit) break;
      commands.swap(FCommands);
      discarded.swap(FDiscarded);
    }
    for (std::string& text : discarded) Release(text);
    if (!started && globalsKnown) {
      wl_callback_destroy(globalsDone);
      globalsDone = nullptr;
      if (globals.seat == 0 || globals.control == 0) break;  // no data control here
      seat = static_cast<wl_seat*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
      FControl = BindWlrDataControl(registry, globals.control, globals.controlVersion, seat, *this);
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FHasPrimary = FControl->HasPrimary();
      }
      started = true;
      startEnded(true);
    }
    Apply(commands);
    for (int selection : {kClipboardSelection, kPrimarySelection}) Follow(selection);

    bool dispatched = true;
    while (dispatched && wl_display_prepare_read(FDisplay) != 0) {
      dispatched = wl_display_dispatch_pending(FDisplay) >= 0;
    }
    if (!dispatched) break;  // the connection has broken
    const bool flushed = wl_display_flush(FDisplay) >= 0 || errno != EAGAIN;
    std::vector<pollfd> descriptors;
    descriptors.push_back({wl_display_get_fd(FDisplay), static_cast<short>(POLLIN | (flushed ? 0 : POLLOUT)), 0});
    descriptors.push_back({FWakeDescriptor, POLLIN, 0});
    for (const Transfer& transfer : FTransfers) descriptors.push_back({transfer.active ? transfer.fd : -1, POLLIN, 0});
    for (const Writer& writer : FWriters) descriptors.push_back({writer.fd, POLLOUT, 0});
    if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(FDisplay);
      break;
    }
    if (descriptors[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(FDisplay) < 0) break;
    } else {
      wl_display_cancel_read(FDisplay);
    }
    if (wl_display_dispatch_pending(FDisplay) < 0) break;
    if (descriptors[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto ignored = ::read(FWakeDescriptor, &count, sizeof count);
    }
    for (int selection : {kClipboardSelection, kPrimarySelection}) {
      if (FTransfers[selection].active && descriptors[2 + selection].revents) TakeBytes(selection);
    }
    for (std::size_t i = 0; i < FWriters.size(); ++i) {
      if (descriptors[4 + i].revents) Serve(FWriters[i]);
    }
    FWriters.erase(std::remove_if(FWriters.begin(), FWriters.end(), [](const Writer& w) { return w.fd < 0; }),
                   FWriters.end());
  }

  // The end: the program closes, there is no data control, or the compositor has gone.
  std::deque<Command> unanswered;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FBroken = true;
    FReady = true;
    unanswered.swap(FCommands);
  }
  FChanged.notify_all();
  for (Command& command : unanswered) {
    if (command.done) Post([done = std::move(command.done)] { done(false); });
  }
  for (std::unique_ptr<Sync>& sync : FSyncs) {
    Post([done = std::move(sync->done)] { done(false); });
    wl_callback_destroy(sync->callback);
  }
  FSyncs.clear();
  for (Transfer& transfer : FTransfers) Abandon(transfer);
  for (Writer& writer : FWriters) ::close(writer.fd);
  FWriters.clear();
  if (FDisplay) {
    for (auto& [source, ignored] : FSources) FControl->DestroySource(source);
    for (auto& [offer, ignored] : FOffers) FControl->DestroyOffer(offer);
    FSources.clear();
    FOffers.clear();
    FControl.reset();
    if (globalsDone) wl_callback_destroy(globalsDone);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_flush(FDisplay);
    wl_display_disconnect(FDisplay);
    FDisplay = nullptr;
  }
  DropBrokenPipeSignal();
}

void WaylandClipboard::Apply(std::deque<Command>& commands) {
  for (Command& command : commands) {
    switch (command.kind) {
      case Command::Set: {
        DataSource* source = FControl->CreateSource();
        for (const char* type : kOfferedTypes) FControl->Offer(source, type);
        FSources[source] = Source{command.selection, command.set, std::move(command.text)};
        FControl->SetSelection(command.selection, source);
        break;
      }
      case Command::Clear: FControl->SetSelection(command.selection, nullptr); break;
      case Command::Confirm: {
        static const wl_callback_listener listener = {[](void* data, wl_callback*, std::uint32_t) {
          auto* sync = static_cast<Sync*>(data);
          sync->clipboard->Synced(sync);
        }};
        auto sync = std::make_unique<Sync>(
            Sync{this, wl_display_sync(FDisplay), command.selection, command.set, std::move(command.done)});
        wl_callback_add_listener(sync->callback, &listener, sync.get());
        FSyncs.push_back(std::move(sync));
        break;
      }
    }
  }
}

void WaylandClipboard::Synced(Sync* sync) {
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const Published& published = FPublished[sync->selection];
    held = published.own && published.ownSet == sync->set;
  }
  Post([done = std::move(sync->done), held] { done(held); });
  wl_callback_destroy(sync->callback);
  FSyncs.erase(std::find_if(FSyncs.begin(), FSyncs.end(), [sync](const auto& each) { return each.get() == sync; }));
}

// Brings the transfer in line with what the window's thread wants: a read nobody wants any
// more is given up, a wanted one that is not running yet begins.
void WaylandClipboard::Follow(int selection) {
  bool want = false;
  std::uint64_t generation = 0, current = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const Wanted& wanted = FWanted[selection];
    want = wanted.active && wanted.outcome == Outcome::Running;
    generation = wanted.generation;
    current = FPublished[selection].generation;
  }
  Transfer& transfer = FTransfers[selection];
  if (transfer.active && (!want || transfer.generation != generation)) Abandon(transfer);
  // A read of a selection that has changed meanwhile: the window's thread asks again.
  if (!want || transfer.active || generation != current) return;
  const auto offer = FOffers.find(FSelections[selection]);
  if (offer == FOffers.end() || offer->second.rank < 0) return Finish(selection, Outcome::NoText);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Finish(selection, Outcome::Failed);
  FControl->Receive(offer->first, offer->second.type.c_str(), ends[1]);
  ::close(ends[1]);  // the request carries a copy of its own
  transfer = Transfer{true, generation, ends[0], offer->second.rank == kLatin1Rank, {}};
}

void WaylandClipboard::TakeBytes(int selection) {
  Transfer& transfer = FTransfers[selection];
  static thread_local std::array<char, 256 * 1024> piece;
  // A few megabytes a turn, so that a fast sender leaves room for the compositor's events.
  for (int turn = 0; turn < 16; ++turn) {
    const ssize_t got = ::read(transfer.fd, piece.data(), piece.size());
    if (got > 0) {
      const auto length = static_cast<std::size_t>(got);
      if (length > X11SelectionReader::kLargestText - transfer.bytes.size())
        return Finish(selection, Outcome::TooLarge);
      if (transfer.bytes.size() + length > transfer.bytes.capacity()) {
        transfer.bytes.reserve(std::min(X11SelectionReader::kLargestText,
                                        std::max(transfer.bytes.size() + length, transfer.bytes.capacity() * 2)));
      }
      transfer.bytes.append(piece.data(), length);
      continue;
    }
    if (got == 0) {
      if (transfer.latin1) {
        transfer.bytes = Latin1AsUtf8(transfer.bytes);
        if (transfer.bytes.size() > X11SelectionReader::kLargestText) return Finish(selection, Outcome::TooLarge);
      }
      return Finish(selection, Outcome::Text);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return Finish(selection, Outcome::Failed);
  }
}

void WaylandClipboard::Finish(int selection, Outcome outcome) {
  Transfer& transfer = FTransfers[selection];
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Wanted& read = FWanted[selection];
    const std::uint64_t generation = transfer.active ? transfer.generation : read.generation;
    wanted = read.active && read.generation == generation && read.outcome == Outcome::Running;
    if (wanted) {
      read.outcome = outcome;
      if (outcome == Outcome::Text) read.text = std::move(transfer.bytes);
    }
  }
  Abandon(transfer);
  if (!wanted) return;
  FChanged.notify_all();
  if (selection == kClipboardSelection) {
    Post([this] {
      if (OnReadFinished) OnReadFinished();
    });
  }
}

void WaylandClipboard::Abandon(Transfer& transfer) {
  if (transfer.fd >= 0) ::close(transfer.fd);
  Release(transfer.bytes);
  transfer = Transfer{};
}

void WaylandClipboard::Serve(Writer& writer) {
  const std::string& text = writer.text.Str();
  while (writer.written < text.size()) {
    const ssize_t put = ::write(writer.fd, text.data() + writer.written, text.size() - writer.written);
    if (put > 0) {
      writer.written += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the reader takes the rest when it is ready for it
    } else {
      DropBrokenPipeSignal();  // the reader went away: nobody wants the rest
      break;
    }
  }
  ::close(writer.fd);
  writer.fd = -1;
}

void WaylandClipboard::OfferMade(DataOffer* offer) { FOffers[offer] = Offer{}; }

void WaylandClipboard::OfferType(DataOffer* offer, const char* mimeType) {
  const auto found = FOffers.find(offer);
  const int rank = RankOf(mimeType);
  if (found == FOffers.end() || rank < 0) return;
  if (found->second.rank < 0 || rank < found->second.rank) found->second = Offer{rank, mimeType};
}

void WaylandClipboard::SelectionChanged(DataSelection selection, DataOffer* offer) {
  DataOffer* previous = std::exchange(FSelections[selection], offer);
  if (previous && previous != offer && previous != FSelections[1 - selection]) {
    FControl->DestroyOffer(previous);
    FOffers.erase(previous);
  }
  const auto found = FOffers.find(offer);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Published& published = FPublished[selection];
    ++published.generation;
    published.text = found != FOffers.end() && found->second.rank >= 0;
    // A read of the selection before is of no use any more.
    if (FWanted[selection].active) {
      Release(FWanted[selection].text);
      FWanted[selection] = Wanted{};
    }
    if (selection == kClipboardSelection) ++FClipboardChanges;
  }
  Abandon(FTransfers[selection]);
  FChanged.notify_all();
  if (selection == kClipboardSelection) Post([this] { ChangeToken(); });
}

void WaylandClipboard::DeviceFinished() {
  // The seat has gone: nothing more will come. The thread ends at its next turn.
  std::lock_guard<std::mutex> lock(FMutex);
  FQuit = true;
}

void WaylandClipboard::SendRequested(DataSource* source, const char* mimeType, int fd) {
  const auto found = FSources.find(source);
  const bool offered = std::any_of(kOfferedTypes.begin(), kOfferedTypes.end(),
                                   [mimeType](const char* type) { return std::strcmp(type, mimeType) == 0; });
  if (found == FSources.end() || !offered || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(fd);
    return;
  }
  FWriters.push_back(Writer{fd, found->second.text, 0});
  Serve(FWriters.back());
}

void WaylandClipboard::SourceCancelled(DataSource* source) {
  const auto found = FSources.find(source);
  if (found == FSources.end()) return;
  const Source cancelled = found->second;
  FSources.erase(found);
  FControl->DestroySource(source);
  bool wasOurs = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Published& published = FPublished[cancelled.selection];
    wasOurs = published.own && published.ownSet == cancelled.set;
    if (wasOurs) {
      // Another program's now: what the compositor last named the selection holds.
      published.own = false;
      published.ownText = TSharedText();
      if (cancelled.selection == kClipboardSelection) ++FClipboardChanges;
    }
  }
  if (wasOurs && cancelled.selection == kClipboardSelection) Post([this] { ChangeToken(); });
}

}  // namespace kavirel
