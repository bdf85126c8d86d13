// Owns the CLIPBOARD selection the way a program with formatted content does: several
// targets at once, e.g.
//
//   kavirel_xowner text/html='<b>x</b>' UTF8_STRING='x'
//
// answers TARGETS with those targets plus TARGETS and TIMESTAMP, and each target with its
// bytes (typed as the target itself). With --silent it takes the selection and answers
// nothing at all, like an owner that hangs; SIGUSR1 wakes it up: it answers every request it
// kept waiting (late answers) and all later ones; SIGUSR2 makes an owner that has answered
// so far hang from then on (it prints "silent"). Prints "ready" once it owns the selection;
// exits when another program takes the selection, or on SIGTERM/SIGINT. On exit it prints
// "served N bytes in M requests": what it handed out for requests other than TARGETS and
// TIMESTAMP, so the benchmark can see whether a reader fetches an unchanged text again.
// --file TARGET=PATH takes the target's bytes from a file (texts beyond the command line's
// limit of one argument). --selection NAME owns that selection (PRIMARY, say) instead of
// CLIPBOARD; given more than once it owns each of them with the same targets, like a hung
// program that holds both, and then exits once it has lost all of them.
//
//
// Owners that make a reader's life hard:
//   --generate TARGET=SIZE   the target's bytes are SIZE bytes of generated text (lines of
//                            "0123456789a...zA...Z\n", 63 bytes each; SIZE like 2M, 3G, or
//                            "endless"), made piece by piece and never held whole
//   --incr                   every text is sent incrementally (INCR), whatever its size
//   --chunk BYTES            the size of one INCR piece (65536)
//   --every MS               the pause before each piece (0): a trickling owner
//   --stall-after BYTES      sends no piece after this many bytes, and holds on (a stall)
//   --announce BYTES         the size the INCR property announces (the text's size; an
//                            endless text announces 0, as for an unknown size)
//   --linger                 goes on with transfers under way after losing the selection
//                            (as ICCCM allows), and exits once they are over
//   --not-text TARGET=KIND   answers the target with something that is no text: int32 or
//                            int16 (100000 INTEGER items), atoms (an ATOM list), png (a
//                            few bytes typed image/png)
//
// xclip and xsel serve one target each, which cannot show that a conversion dropped the
// formatted ones; hence this tool.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGeneratedLine[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
constexpr std::size_t kGeneratedLineLength = sizeof kGeneratedLine - 1;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

enum class Kind { Bytes, Generated, Int32, Int16, Atoms, Png };

struct Target {
  xcb_atom_t atom;
  std::string bytes;
  Kind kind = Kind::Bytes;
  std::uint64_t size = 0;  // of a generated text; kEndless for one without end

  std::uint64_t Size() const { return kind == Kind::Generated ? size : bytes.size(); }
  bool IsText() const { return kind == Kind::Bytes || kind == Kind::Generated; }
  // The piece of the text from offset on, at most length bytes.
  std::string Piece(std::uint64_t offset, std::size_t length) const {
    if (kind == Kind::Bytes) return bytes.substr(static_cast<std::size_t>(offset), length);
    const std::uint64_t left = size - offset;
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, left)), '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = kGeneratedLine[(offset + i) % kGeneratedLineLength];
    return piece;
  }
};

// One incremental transfer under way: the requestor deletes the property, we write the next
// piece (after the pause, if any); an empty piece ends it.
struct Incremental {
  xcb_window_t requestor;
  xcb_atom_t property;
  std::size_t target;
  std::uint64_t sent = 0;
  bool waiting = true;  // for the requestor to delete the property
  Clock::time_point due;
};

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text == "endless") return kEndless;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  const std::string unit = end;
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return std::nullopt;
}

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const char byte = signal == SIGUSR1 ? 'w' : signal == SIGUSR2 ? 's' : 'q';
  [[maybe_unused]] const auto ignored = ::write(gSignalPipe[1], &byte, 1);
}

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A server timestamp for "now": ICCCM wants a real time on SetSelectionOwner, and a
// requestor's time before it must be refused. A zero-length append to a property of our
// own window costs nothing and comes back as a PropertyNotify carrying the time.
xcb_timestamp_t ServerTime(xcb_connection_t* c, xcb_window_t window) {
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool found = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
    const xcb_timestamp_t time = found ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
    std::free(event);
    if (found) return time;
  }
  return XCB_CURRENT_TIME;
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  bool incremental = false;
  bool linger = false;
  std::size_t chunk = 65536;
  int everyMs = 0;
  std::uint64_t stallAfter = kEndless;
  std::optional<std::uint64_t> announce;
  struct Given {
    std::string target, bytes;
    Kind kind = Kind::Bytes;
    std::uint64_t size = 0;
  };
  std::vector<Given> given;
  std::vector<std::string> selectionNames;
  auto usage = [] {
    std::fprintf(
        stderr,
        "usage: kavirel_xowner [--silent] [--selection NAME]... [--incr] [--chunk BYTES] [--every MS] [--linger]\n"
        "         [--stall-after BYTES] [--announce BYTES] [--generate TARGET=SIZE]...\n"
        "         [--not-text TARGET=int32|int16|atoms|png]... [TARGET=VALUE | --file TARGET=PATH]...\n");
    return 2;
  };
  auto number = [&](const char* text, std::uint64_t& into) {
    const auto value = ParseSize(text);
    if (!value) return false;
    into = *value;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const bool hasValue = i + 1 < argc;
    std::uint64_t value = 0;
    if (arg == "--silent") {
      silent = true;
    } else if (arg == "--incr") {
      incremental = true;
    } else if (arg == "--linger") {
      linger = true;
    } else if (arg == "--chunk" && hasValue && number(argv[++i], value) && value > 0) {
      chunk = static_cast<std::size_t>(value);
    } else if (arg == "--every" && hasValue && number(argv[++i], value)) {
      everyMs = static_cast<int>(value);
    } else if (arg == "--stall-after" && hasValue && number(argv[++i], value)) {
      stallAfter = value;
    } else if (arg == "--announce" && hasValue && number(argv[++i], value)) {
      announce = value;
    } else if (arg == "--generate" && hasValue && std::strchr(argv[i + 1], '=')) {
      const std::string argument = argv[++i];
      const auto at = argument.rfind('=');
      const auto size = ParseSize(argument.substr(at + 1));
      if (!size) return usage();
      given.push_back({argument.substr(0, at), {}, Kind::Generated, *size});
    } else if (arg == "--not-text" && hasValue && std::strchr(argv[i + 1], '=')) {
      const std::string argument = argv[++i];
      const auto at = argument.rfind('=');
      const std::string kind = argument.substr(at + 1);
      const Kind k = kind == "int32"   ? Kind::Int32
                     : kind == "int16" ? Kind::Int16
                     : kind == "atoms" ? Kind::Atoms
                     : kind == "png"   ? Kind::Png
                                       : Kind::Bytes;
      if (k == Kind::Bytes) return usage();
      given.push_back({argument.substr(0, at), {}, k, 0});
    } else if (arg == "--selection" && hasValue) {
      selectionNames.emplace_back(argv[++i]);
    } else if (arg == "--file" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
      const std::string argument = argv[++i];
      const auto at = argument.rfind('=');  // a target name may hold "=", a path hardly
      std::ifstream in(argument.substr(at + 1), std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "kavirel_xowner: cannot read %s\n", argument.substr(at + 1).c_str());
        return 2;
      }
      given.push_back({argument.substr(0, at), std::string(std::istreambuf_iterator<char>(in), {})});
    } else if (eq != std::string::npos && eq > 0) {
      given.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    } else {
      return usage();
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "kavirel_xowner: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

  if (selectionNames.empty()) selectionNames.emplace_back("CLIPBOARD");
  std::vector<xcb_atom_t> owned;  // the selections we still own
  for (const std::string& name : selectionNames) owned.push_back(Intern(c, name));
  const xcb_atom_t targetsAtom = Intern(c, "TARGETS");
  const xcb_atom_t timestampAtom = Intern(c, "TIMESTAMP");
  const xcb_atom_t incrAtom = Intern(c, "INCR");
  const xcb_atom_t pngAtom = Intern(c, "image/png");
  std::vector<Target> targets;
  for (const Given& g : given) targets.push_back({Intern(c, g.target), g.bytes, g.kind, g.size});
  // One request carries a whole answer; these tools serve small test texts only.
  const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;

  const xcb_timestamp_t acquired = ServerTime(c, window);
  for (xcb_atom_t selection : owned) {
    xcb_set_selection_owner(c, window, selection, acquired);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns) {
      std::fprintf(stderr, "kavirel_xowner: could not take the selection\n");
      return 1;
    }
  }
  auto ours = [&](xcb_atom_t selection) { return std::find(owned.begin(), owned.end(), selection) != owned.end(); };

  if (::pipe(gSignalPipe) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) ::sigaction(signal, &action, nullptr);

  std::printf("ready\n");
  std::fflush(stdout);

  unsigned long long servedBytes = 0;
  unsigned long long servedRequests = 0;
  // Ends the program. Answers given in the same batch of events as the selection's loss are
  // still in xcb's buffer, and xcb_disconnect drops them unsent: the round trip delivers them,
  // or a program that asked just before the loss would wait for its answer for ever.
  auto finish = [&] {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    std::printf("served %llu bytes in %llu requests\n", servedBytes, servedRequests);
    std::fflush(stdout);
  };

  std::vector<xcb_selection_request_event_t> kept;  // requests a silent owner left waiting
  std::vector<Incremental> transfers;
  // Whatever a target is when it is not a text, in one property.
  auto answerNotText = [&](const Target& t, xcb_window_t requestor, xcb_atom_t property) {
    if (t.kind == Kind::Int32 || t.kind == Kind::Atoms) {
      std::vector<std::uint32_t> items(t.kind == Kind::Int32 ? 100000 : 1000);
      for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = t.kind == Kind::Int32 ? static_cast<std::uint32_t>(0x41424344u + i) : targetsAtom;
      }
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property,
                          t.kind == Kind::Int32 ? XCB_ATOM_INTEGER : XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(items.size()), items.data());
    } else if (t.kind == Kind::Int16) {
      std::vector<std::uint16_t> items(100000, 0x4142);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 16,
                          static_cast<uint32_t>(items.size()), items.data());
    } else {
      static const char png[] = "\x89PNG\r\n\x1a\nnot really a picture";
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, pngAtom, 8, sizeof png - 1, png);
    }
  };
  // Starts an incremental transfer: the announcement now, the pieces as the requestor asks.
  auto startIncremental = [&](std::size_t target, xcb_window_t requestor, xcb_atom_t property) {
    const std::uint32_t requestorEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &requestorEvents);
    const std::uint64_t size = targets[target].Size();
    const std::uint64_t said = announce ? *announce : size == kEndless ? 0 : size;
    const std::uint32_t announced = static_cast<std::uint32_t>(std::min<std::uint64_t>(said, UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incrAtom, 32, 1, &announced);
    transfers.push_back({requestor, property, target, 0, true, Clock::now()});
  };
  auto answer = [&](const xcb_selection_request_event_t* request) {
    // An obsolete requestor names no property: the target doubles as one.
    const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
    bool answered = false;
    const bool inTime = request->time == XCB_CURRENT_TIME || request->time >= acquired;
    if (ours(request->selection) && inTime) {
      if (request->target == targetsAtom) {
        std::vector<xcb_atom_t> list{targetsAtom, timestampAtom};
        for (const Target& t : targets) list.push_back(t.atom);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(list.size()), list.data());
        answered = true;
      } else if (request->target == timestampAtom) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1, &acquired);
        answered = true;
      } else {
        for (std::size_t i = 0; i < targets.size(); ++i) {
          const Target& t = targets[i];
          if (t.atom != request->target) continue;
          if (!t.IsText()) {
            answerNotText(t, request->requestor, property);
          } else if (incremental) {
            startIncremental(i, request->requestor, property);
            ++servedRequests;
          } else if (t.Size() <= maxBytes) {
            const std::string bytes = t.Piece(0, static_cast<std::size_t>(t.Size()));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, t.atom, 8,
                                static_cast<uint32_t>(bytes.size()), bytes.data());
            servedBytes += bytes.size();
            ++servedRequests;
          } else {
            continue;
          }
          answered = true;
          break;
        }
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = answered ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  };

  // The next piece of a transfer whose pause is over; an empty piece ends it. A stalled
  // transfer sends nothing more.
  auto sendDuePieces = [&] {
    const auto now = Clock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
      Incremental& transfer = *it;
      if (transfer.waiting || transfer.due > now || transfer.sent >= stallAfter) {
        ++it;
        continue;
      }
      const Target& t = targets[transfer.target];
      const std::string piece =
          transfer.sent >= t.Size() ? std::string() : t.Piece(transfer.sent, std::min(chunk, maxBytes));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, t.atom, 8,
                          static_cast<uint32_t>(piece.size()), piece.data());
      transfer.sent += piece.size();
      servedBytes += piece.size();
      if (piece.empty()) {
        it = transfers.erase(it);
      } else {
        transfer.waiting = true;
        ++it;
      }
    }
  };
  // How long poll() may sleep: until the next piece is due.
  auto sleepMs = [&] {
    int ms = -1;
    for (const Incremental& transfer : transfers) {
      if (transfer.waiting || transfer.sent >= stallAfter) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.due - Clock::now()).count();
      const int wait = static_cast<int>(std::max<long long>(0, left));
      ms = ms < 0 ? wait : std::min(ms, wait);
    }
    return ms;
  };

  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == 0) {
        // An error: the requestor of a transfer has gone (it destroyed its window).
        const xcb_window_t gone = reinterpret_cast<xcb_generic_error_t*>(event)->resource_id;
        transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                       [gone](const Incremental& t) { return t.requestor == gone; }),
                        transfers.end());
        std::free(event);
        continue;
      }
      if (type == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        for (Incremental& transfer : transfers) {
          if (transfer.waiting && notify->state == XCB_PROPERTY_DELETE && notify->window == transfer.requestor &&
              notify->atom == transfer.property) {
            transfer.waiting = false;
            transfer.due = Clock::now() + std::chrono::milliseconds(everyMs);
          }
        }
        std::free(event);
        continue;
      }
      if (type == XCB_SELECTION_CLEAR) {
        const xcb_atom_t lost = reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection;
        std::free(event);
        owned.erase(std::remove(owned.begin(), owned.end(), lost), owned.end());
        if (!owned.empty() || (linger && !transfers.empty())) continue;
        finish();
        return 0;
      }
      if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (silent) {
          kept.push_back(*request);
        } else {
          answer(request);
        }
      }
      std::free(event);
    }
    sendDuePieces();
    if (owned.empty() && transfers.empty()) {  // a lingering owner whose last transfer is over
      finish();
      return 0;
    }
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return 1;

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, sleepMs()) < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) {
      char byte = 'q';
      [[maybe_unused]] const auto got = ::read(gSignalPipe[0], &byte, 1);
      if (byte == 's') {
        silent = true;
        std::printf("silent\n");
        std::fflush(stdout);
        continue;
      }
      if (byte == 'w') {
        silent = false;
        for (const auto& request : kept) answer(&request);
        kept.clear();
        xcb_flush(c);
        continue;
      }
      finish();
      return 0;
    }
  }
}
