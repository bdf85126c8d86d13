// Measures how long a window's event loop leaves the user waiting: sends _NET_WM_PING to a
// top-level window again and again and times each answer. Qt and Wine answer the ping from
// the event loop of the window's thread, so a round trip is as long as that loop is busy.
//
//   kavirel_xping [--window ID | --name TEXT] [--interval-ms N] [--seconds S] [--timeline]
//
// Without --seconds it pings until SIGTERM or SIGINT. At the end it prints one line:
//   pings <answered> worst_ms <longest round trip> median_ms <median> pending_ms <age of an
//   unanswered ping at the end, 0 when none>
// With --timeline every answer is also printed as "<CLOCK_MONOTONIC seconds> <round trip ms>".
// --name picks the first top-level window whose WM_NAME or _NET_WM_NAME contains TEXT and
// whose WM_PROTOCOLS name _NET_WM_PING.
// One ping is in flight at a time; the next goes out --interval-ms (default 10) after an answer.
// Exit status: 0 after a run, 1 when the display or the window cannot be had, 2 on bad usage.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::string value;
  if (reply) {
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
  }
  return value;
}

bool AnswersPing(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping) {
  const std::string atoms = Property(c, window, protocols);
  for (std::size_t at = 0; at + sizeof(xcb_atom_t) <= atoms.size(); at += sizeof(xcb_atom_t)) {
    xcb_atom_t atom;
    std::memcpy(&atom, atoms.data() + at, sizeof atom);
    if (atom == ping) return true;
  }
  return false;
}

// Toolkits make hidden helper windows with the application's name too; only the window that
// lists _NET_WM_PING among its protocols answers pings.
xcb_window_t FindByName(xcb_connection_t* c, xcb_window_t root, const std::string& wanted) {
  const xcb_atom_t netWmName = Intern(c, "_NET_WM_NAME");
  const xcb_atom_t protocols = Intern(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = Intern(c, "_NET_WM_PING");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  xcb_window_t found = XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
    if ((Property(c, children[i], netWmName).find(wanted) != std::string::npos ||
         Property(c, children[i], XCB_ATOM_WM_NAME).find(wanted) != std::string::npos) &&
        AnswersPing(c, children[i], protocols, ping)) {
      found = children[i];
    }
  }
  std::free(tree);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::string name;
  int intervalMs = 10;
  double seconds = -1;
  bool timeline = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--window" && hasValue) {
      window = static_cast<xcb_window_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--name" && hasValue) {
      name = argv[++i];
    } else if (arg == "--interval-ms" && hasValue) {
      intervalMs = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && hasValue) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--timeline") {
      timeline = true;
    } else {
      std::fprintf(stderr,
                   "usage: kavirel_xping [--window ID | --name TEXT] [--interval-ms N] [--seconds S] [--timeline]\n");
      return 2;
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (window == XCB_WINDOW_NONE && !name.empty()) window = FindByName(c, screen->root, name);
  if (window == XCB_WINDOW_NONE) {
    std::fprintf(stderr, "kavirel_xping: no window\n");
    return 1;
  }
  // The answer is sent to the root window for the window manager, with SubstructureRedirect
  // and StructureNotify (Qt) or SubstructureNotify (the usual choice) as its event mask;
  // selecting the two notify masks on the root hears it without acting as a window manager.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = Intern(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = Intern(c, "_NET_WM_PING");

  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);

  std::vector<double> trips;
  const double end = seconds >= 0 ? Now() + seconds : 0;
  uint32_t serial = 1;
  double sentAt = 0;
  bool inFlight = false;
  double nextAt = Now();
  while (!gStop && (seconds < 0 || Now() < end)) {
    if (!inFlight && Now() >= nextAt) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = window;
      event.type = protocols;
      event.data.data32[0] = ping;
      event.data.data32[1] = ++serial;  // stands in for a timestamp: tells answers apart
      event.data.data32[2] = window;
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      xcb_flush(c);
      sentAt = Now();
      inFlight = true;
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const int waitMs = inFlight ? 5 : std::max(0, static_cast<int>((nextAt - Now()) * 1000));
    ::poll(&fd, 1, waitMs);
    if (xcb_connection_has_error(c)) break;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* answer = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (inFlight && answer->type == protocols && answer->data.data32[0] == ping &&
            answer->data.data32[1] == serial) {
          const double now = Now();
          const double tripMs = (now - sentAt) * 1000;
          trips.push_back(tripMs);
          if (timeline) std::printf("%.6f %.1f\n", now, tripMs);
          inFlight = false;
          nextAt = now + intervalMs / 1000.0;
        }
      }
      std::free(event);
    }
  }
  const double pendingMs = inFlight ? (Now() - sentAt) * 1000 : 0;
  std::vector<double> sorted = trips;
  std::sort(sorted.begin(), sorted.end());
  const double worst = std::max(sorted.empty() ? 0 : sorted.back(), pendingMs);
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  std::printf("pings %zu worst_ms %.1f median_ms %.1f pending_ms %.1f\n", trips.size(), worst, median, pendingMs);
  xcb_disconnect(c);
  return 0;
}
