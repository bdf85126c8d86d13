#include "X11SelectionReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ReleaseText.h"
#include "XcbReply.h"

namespace kavirel {

namespace {

// A property is read in pieces of this many 4-byte units (4 MiB), so that no reply goes
// beyond what the server sends in one.
constexpr std::uint32_t kPropertyPiece = std::uint32_t{1} << 20;

std::size_t Latin1AsUtf8Size(const char* data, std::size_t length) {
  return length + static_cast<std::size_t>(
                      std::count_if(data, data + length, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

}  // namespace

X11SelectionReader::X11SelectionReader(std::function<void(Selection)> onFinished) : FOnFinished(std::move(onFinished)) {
  FConnection = xcb_connect(nullptr, nullptr);
  FWakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (xcb_connection_has_error(FConnection) || FWakeDescriptor < 0) {
    FBroken = true;
    return;
  }
  FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
  FSelectionAtoms = {Intern("CLIPBOARD"), XCB_ATOM_PRIMARY};
  FProperty = Intern("KAVIREL_SELECTION");
  FUtf8String = Intern("UTF8_STRING");
  FIncr = Intern("INCR");
  FUtf8Types = {FUtf8String, Intern("TEXT"), Intern("C_STRING"), Intern("text/plain"),
                Intern("text/plain;charset=utf-8")};
  FThread = std::thread([this] { Run(); });
}

X11SelectionReader::~X11SelectionReader() {
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQuit = true;
    }
    Wake();
    FThread.join();
  }
  if (FWakeDescriptor >= 0) ::close(FWakeDescriptor);
  if (FConnection) xcb_disconnect(FConnection);
}

xcb_atom_t X11SelectionReader::Intern(const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void X11SelectionReader::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(FWakeDescriptor, &one, sizeof one);
}

// ---- the window's thread --------------------------------------------------------------------

X11SelectionReader::Outcome X11SelectionReader::Read(Selection selection, Key key, std::chrono::milliseconds firstWait,
                                                     bool keep, std::string& text) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (FBroken) return Outcome::Failed;
  Wanted& wanted = FWanted[selection];
  const auto thisRead = [&] { return wanted.active && wanted.key == key; };
  if (thisRead()) {
    return wanted.outcome == Outcome::Running ? Outcome::Running : HandOut(wanted, keep, text);
  }
  Discard(wanted.text);
  wanted = Wanted{true, key, Outcome::Running, {}};
  Wake();
  FFinished.wait_for(lock, firstWait, [&] { return !thisRead() || wanted.outcome != Outcome::Running || FBroken; });
  if (FBroken) return Outcome::Failed;
  if (!thisRead() || wanted.outcome == Outcome::Running) return Outcome::Running;
  return HandOut(wanted, keep, text);
}

X11SelectionReader::Outcome X11SelectionReader::HandOut(Wanted& wanted, bool keep, std::string& text) {
  const Outcome outcome = wanted.outcome;
  if (outcome == Outcome::Text && keep && wanted.text.size() <= kLargestKeptText) {
    text = wanted.text;
  } else if (outcome == Outcome::Text || !keep) {
    text = std::move(wanted.text);
    Release(wanted.text);
    wanted = Wanted{};
  }
  return outcome;
}

// A text the window's thread lets go of is given back on the reader's thread (under FMutex).
void X11SelectionReader::Discard(std::string& text) {
  if (text.capacity() > kLargestKeptText) {
    FDiscarded.push_back(std::move(text));
  } else {
    Release(text);
  }
}

void X11SelectionReader::Drop(Selection selection) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FWanted[selection].active) return;
    Discard(FWanted[selection].text);
    FWanted[selection] = Wanted{};
  }
  Wake();
}

// ---- the reader's thread --------------------------------------------------------------------

void X11SelectionReader::Run() {
  // Copying hundreds of megabytes must not take the processor from the window's thread.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  for (;;) {
    std::vector<std::string> discarded;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FQuit) break;
      discarded.swap(FDiscarded);
    }
    for (std::string& text : discarded) Release(text);
    Follow(kClipboard);
    Follow(kPrimary);
    xcb_flush(FConnection);
    // Answers that arrive while a property is read wait in xcb's queue: all of it is
    // handled before the thread sleeps on the connection again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      Dispatch(event);
      std::free(event);
      xcb_flush(FConnection);
    }
    if (xcb_connection_has_error(FConnection)) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FBroken = true;
      }
      FFinished.notify_all();
      break;
    }
    pollfd descriptors[2] = {{xcb_get_file_descriptor(FConnection), POLLIN, 0}, {FWakeDescriptor, POLLIN, 0}};
    if (::poll(descriptors, 2, -1) < 0 && errno != EINTR) break;
    if (descriptors[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto ignored = ::read(FWakeDescriptor, &count, sizeof count);
    }
  }
  for (Transfer& transfer : FTransfers) Abandon(transfer);
  xcb_flush(FConnection);
}

// Brings the transfer in line with what the window's thread wants: a read nobody wants any
// more is given up, a wanted one that is not running yet begins.
void X11SelectionReader::Follow(int selection) {
  Key key;
  bool want = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const Wanted& wanted = FWanted[selection];
    want = wanted.active && wanted.outcome == Outcome::Running;
    key = wanted.key;
  }
  Transfer& transfer = FTransfers[selection];
  if (transfer.active && (!want || !(transfer.key == key))) Abandon(transfer);
  if (want && !transfer.active) Begin(selection, key);
}

void X11SelectionReader::Begin(int selection, const Key& key) {
  Transfer& transfer = FTransfers[selection];
  Abandon(transfer);
  transfer.active = true;
  transfer.key = key;
  transfer.window = xcb_generate_id(FConnection);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, transfer.window, FRoot, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  Ask(selection, FUtf8String);
}

void X11SelectionReader::Ask(int selection, xcb_atom_t target) {
  Transfer& transfer = FTransfers[selection];
  transfer.target = target;
  xcb_convert_selection(FConnection, transfer.window, FSelectionAtoms[selection], target, FProperty, XCB_CURRENT_TIME);
}

// UTF-8 first, then Latin-1; an owner that offers neither as text has no text form.
void X11SelectionReader::NextTarget(int selection) {
  if (FTransfers[selection].target == FUtf8String) {
    Ask(selection, XCB_ATOM_STRING);
  } else {
    Finish(selection, Outcome::NoText);
  }
}

void X11SelectionReader::Abandon(Transfer& transfer) {
  if (transfer.active) xcb_destroy_window(FConnection, transfer.window);
  Release(transfer.bytes);
  transfer = Transfer{};
}

void X11SelectionReader::Finish(int selection, Outcome outcome) {
  Transfer& transfer = FTransfers[selection];
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Wanted& read = FWanted[selection];
    wanted = read.active && read.key == transfer.key && read.outcome == Outcome::Running;
    if (wanted) {
      read.outcome = outcome;
      if (outcome == Outcome::Text) read.text = std::move(transfer.bytes);
    }
  }
  Abandon(transfer);
  if (!wanted) return;
  FFinished.notify_all();
  if (FOnFinished) FOnFinished(static_cast<Selection>(selection));
}

void X11SelectionReader::Dispatch(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == XCB_SELECTION_NOTIFY) {
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    for (int selection : {kClipboard, kPrimary}) {
      const Transfer& transfer = FTransfers[selection];
      if (!transfer.active || transfer.incremental || notify->requestor != transfer.window ||
          notify->selection != FSelectionAtoms[selection] || notify->target != transfer.target) {
        continue;
      }
      if (notify->property == XCB_ATOM_NONE) {
        NextTarget(selection);  // refused
      } else {
        TakeAnswer(selection);
      }
      return;
    }
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->atom != FProperty || notify->state != XCB_PROPERTY_NEW_VALUE) return;
    for (int selection : {kClipboard, kPrimary}) {
      const Transfer& transfer = FTransfers[selection];
      if (transfer.active && transfer.incremental && notify->window == transfer.window) {
        TakeChunk(selection);
        return;
      }
    }
  }
  // Anything else is of no concern here; errors can only name windows of transfers that
  // have been given up.
}

bool X11SelectionReader::IsText(xcb_atom_t type, std::uint8_t format) const {
  if (format != 8) return false;
  return type == XCB_ATOM_STRING || std::find(FUtf8Types.begin(), FUtf8Types.end(), type) != FUtf8Types.end();
}

// Appends a piece of text, Latin-1 turned into UTF-8; false when the text would grow beyond
// kLargestText. Room grows by doubling up to that size and never beyond it.
bool X11SelectionReader::Append(std::string& into, const char* data, std::size_t length, bool latin1) const {
  const std::size_t added = latin1 ? Latin1AsUtf8Size(data, length) : length;
  if (added > kLargestText - into.size()) return false;
  const std::size_t needed = into.size() + added;
  if (needed > into.capacity()) {
    // A string grown from empty gets exactly the room asked for, where reserve() could
    // round it up to twice the old room.
    std::string larger;
    larger.reserve(std::min(kLargestText, std::max(needed, into.capacity() * 2)));
    larger.append(into);
    into.swap(larger);
    Release(larger);
  }
  if (!latin1) {
    into.append(data, length);
    return true;
  }
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      into += static_cast<char>(c);
    } else {
      into += static_cast<char>(0xC0 | (c >> 6));
      into += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// The owner's answer is in the property: a whole text, or the start of an incremental
// transfer whose value is the owner's lower bound of the text's size.
void X11SelectionReader::TakeAnswer(int selection) {
  Transfer& transfer = FTransfers[selection];
  // Every request deletes the property once it has been read to its end, which for an
  // incremental transfer is the owner's cue to send the first piece.
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      FConnection,
      xcb_get_property(FConnection, 1, transfer.window, FProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyPiece),
      nullptr));
  if (!reply) return Finish(selection, Outcome::Failed);
  if (reply->type == FIncr) {
    std::uint32_t announced = 0;
    if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      std::memcpy(&announced, xcb_get_property_value(reply.get()), sizeof announced);
    }
    if (announced > kLargestText) return Finish(selection, Outcome::TooLarge);
    transfer.bytes.reserve(announced);
    transfer.incremental = true;
    return;
  }
  if (!IsText(reply->type, reply->format)) {
    if (reply->bytes_after > 0) xcb_delete_property(FConnection, transfer.window, FProperty);
    return NextTarget(selection);
  }
  const bool latin1 = reply->type == XCB_ATOM_STRING;
  const auto first = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
  if (reply->bytes_after > kLargestText - first) {
    xcb_delete_property(FConnection, transfer.window, FProperty);
    return Finish(selection, Outcome::TooLarge);
  }
  transfer.bytes.reserve(first + reply->bytes_after);
  std::uint32_t offset = 0;
  for (;;) {
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (!Append(transfer.bytes, static_cast<const char*>(xcb_get_property_value(reply.get())), length, latin1)) {
      xcb_delete_property(FConnection, transfer.window, FProperty);
      return Finish(selection, Outcome::TooLarge);
    }
    if (reply->bytes_after == 0) break;
    offset += static_cast<std::uint32_t>(length / 4);
    reply.reset(xcb_get_property_reply(
        FConnection,
        xcb_get_property(FConnection, 1, transfer.window, FProperty, XCB_GET_PROPERTY_TYPE_ANY, offset, kPropertyPiece),
        nullptr));
    if (!reply) return Finish(selection, Outcome::Failed);
  }
  Finish(selection, Outcome::Text);
}

// One piece of an incremental transfer; an empty one ends it.
void X11SelectionReader::TakeChunk(int selection) {
  Transfer& transfer = FTransfers[selection];
  std::uint32_t offset = 0;
  for (;;) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        FConnection,
        xcb_get_property(FConnection, 1, transfer.window, FProperty, XCB_GET_PROPERTY_TYPE_ANY, offset, kPropertyPiece),
        nullptr));
    if (!reply) return Finish(selection, Outcome::Failed);
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (offset == 0 && length == 0 && reply->bytes_after == 0) {
      // No such property: a notice for a piece read already. An empty piece of a type ends
      // the transfer.
      if (reply->type != XCB_ATOM_NONE) Finish(selection, Outcome::Text);
      return;
    }
    if (!IsText(reply->type, reply->format)) {
      if (reply->bytes_after > 0) xcb_delete_property(FConnection, transfer.window, FProperty);
      return Finish(selection, Outcome::NoText);
    }
    if (!Append(transfer.bytes, static_cast<const char*>(xcb_get_property_value(reply.get())), length,
                reply->type == XCB_ATOM_STRING)) {
      xcb_delete_property(FConnection, transfer.window, FProperty);
      return Finish(selection, Outcome::TooLarge);
    }
    if (reply->bytes_after == 0) return;
    offset += static_cast<std::uint32_t>(length / 4);
  }
}

}  // namespace kavirel
