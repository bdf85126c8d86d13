// Keys and clicks as a user's, on KWin: its fake-input protocol (org_kde_kwin_fake_input), which
// KWin feeds through its own input handling (global shortcuts, the focused window).
//
// Usage: kavirel_kwin_keys STEP...   (on the compositor of WAYLAND_DISPLAY)
//   +CODE / -CODE   presses / releases the key of that evdev code (Ctrl 29, T 20)
//   @X,Y            moves the pointer to that point of the screen
//   click           presses and releases the left button
// KWin lets a plain client use the protocol when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client.h"

namespace {

org_kde_kwin_fake_input* gFakeInput = nullptr;

const wl_registry_listener kRegistry = {
    [](void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        gFakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
      }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "kavirel_kwin_keys: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (!gFakeInput) {
    std::fprintf(stderr, "kavirel_kwin_keys: the compositor offers no org_kde_kwin_fake_input 4\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(gFakeInput, "Kavirel tests", "keys and clicks of the tests");
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "click") {
      org_kde_kwin_fake_input_button(gFakeInput, BTN_LEFT, 1);
      org_kde_kwin_fake_input_button(gFakeInput, BTN_LEFT, 0);
    } else if (step.size() > 1 && step[0] == '@') {
      const auto comma = step.find(',');
      if (comma == std::string::npos) return 2;
      org_kde_kwin_fake_input_pointer_motion_absolute(gFakeInput, wl_fixed_from_int(std::atoi(step.c_str() + 1)),
                                                      wl_fixed_from_int(std::atoi(step.c_str() + comma + 1)));
    } else if (step.size() > 1 && (step[0] == '+' || step[0] == '-')) {
      org_kde_kwin_fake_input_keyboard_key(gFakeInput, static_cast<std::uint32_t>(std::atoi(step.c_str() + 1)),
                                           step[0] == '+' ? 1 : 0);
    } else {
      std::fprintf(stderr, "kavirel_kwin_keys: unknown step %s\n", step.c_str());
      return 2;
    }
    wl_display_roundtrip(display);  // one step at a time, in order, as fingers do
  }
  org_kde_kwin_fake_input_destroy(gFakeInput);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
