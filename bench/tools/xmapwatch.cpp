// Prints "<CLOCK_MONOTONIC seconds> <window> <width>x<height> <name>" for every top-level
// window mapped on the display, as soon as the X server reports it. Without a window manager
// top-level windows are children of the root, so SubstructureNotify on the root sees them all.
// Prints "ready" once it listens; ends on SIGTERM or when the display goes away.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::string(name).size()), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::string Name(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
  std::string name;
  if (reply) {
    name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
  }
  for (char& ch : name) {
    if (ch == '\n' || ch == '\0') ch = ' ';
  }
  return name;
}

}  // namespace

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t netWmName = Intern(c, "_NET_WM_NAME");
  xcb_flush(c);
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
      xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, map->window), nullptr);
      std::string name = Name(c, map->window, netWmName);
      if (name.empty()) name = Name(c, map->window, XCB_ATOM_WM_NAME);
      std::printf("%lld.%09ld %u %ux%u %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec, map->window,
                  geometry ? geometry->width : 0u, geometry ? geometry->height : 0u, name.c_str());
      std::fflush(stdout);
      std::free(geometry);
    }
    std::free(event);
  }
  return 0;
}
