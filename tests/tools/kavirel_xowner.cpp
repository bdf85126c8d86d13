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
// xclip and xsel serve one target each, which cannot show that a conversion dropped the
// formatted ones; hence this tool.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Target {
  xcb_atom_t atom;
  std::string bytes;
};

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const char byte = signal == SIGUSR1 ? 'w' : signal == SIGUSR2 ? 's' : 'q';
  [[maybe_unused]] const auto ignored = ::write(gSignalPipe[1], &byte, 1);
}

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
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
  std::vector<std::pair<std::string, std::string>> given;
  std::vector<std::string> selectionNames;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (arg == "--silent") {
      silent = true;
    } else if (arg == "--selection" && i + 1 < argc) {
      selectionNames.emplace_back(argv[++i]);
    } else if (arg == "--file" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
      const std::string argument = argv[++i];
      const auto at = argument.rfind('=');  // a target name may hold "=", a path hardly
      std::ifstream in(argument.substr(at + 1), std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "kavirel_xowner: cannot read %s\n", argument.substr(at + 1).c_str());
        return 2;
      }
      given.emplace_back(argument.substr(0, at), std::string(std::istreambuf_iterator<char>(in), {}));
    } else if (eq != std::string::npos && eq > 0) {
      given.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      std::fprintf(stderr,
                   "usage: kavirel_xowner [--silent] [--selection NAME]... [TARGET=VALUE | --file TARGET=PATH]...\n");
      return 2;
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
  std::vector<Target> targets;
  for (const auto& [name, bytes] : given) targets.push_back({Intern(c, name), bytes});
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
  auto report = [&] {
    std::printf("served %llu bytes in %llu requests\n", servedBytes, servedRequests);
    std::fflush(stdout);
  };

  std::vector<xcb_selection_request_event_t> kept;  // requests a silent owner left waiting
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
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &acquired);
        answered = true;
      } else {
        for (const Target& t : targets) {
          if (t.atom != request->target || t.bytes.size() > maxBytes) continue;
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, t.atom, 8,
                              static_cast<uint32_t>(t.bytes.size()), t.bytes.data());
          servedBytes += t.bytes.size();
          ++servedRequests;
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

  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_SELECTION_CLEAR) {
        const xcb_atom_t lost = reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection;
        std::free(event);
        owned.erase(std::remove(owned.begin(), owned.end(), lost), owned.end());
        if (!owned.empty()) continue;
        xcb_disconnect(c);
        report();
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
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return 1;

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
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
      xcb_disconnect(c);
      report();
      return 0;
    }
  }
}
