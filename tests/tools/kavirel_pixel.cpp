// Prints the colour of one screen pixel as "R G B" (decimal). Reads just that pixel, so tests
// can watch the window many times a second without copying or grabbing the whole screen.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavirel_pixel X Y\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto x = static_cast<int16_t>(std::atoi(argv[1]));
  const auto y = static_cast<int16_t>(std::atoi(argv[2]));
  xcb_get_image_reply_t* image =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u), nullptr);
  if (!image || screen->root_depth < 24) return 1;
  // 24/32-bit TrueColor, little-endian: blue, green, red, pad.
  const uint8_t* p = xcb_get_image_data(image);
  std::printf("%d %d %d\n", p[2], p[1], p[0]);
  std::free(image);
  xcb_disconnect(c);
  return 0;
}
