#include "X11HotKeyWindow.h"

#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace kavirel {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

constexpr std::uint32_t kNumLockKeySym = 0xFF7F;
// XKB's event kinds that mean a new keyboard map (XkbNewKeyboardNotify, XkbMapNotify).
constexpr std::uint8_t kXkbNewKeyboardNotify = 0;
constexpr std::uint8_t kXkbMapNotify = 1;

}  // namespace

X11HotKeyWindow::X11HotKeyWindow() {
  // The window's default procedure: the hot-key message needs nothing more.
  FWindowProc = [](TMessage&) {};
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    FConnection = x11->connection();
  }
  if (FConnection) {
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    static constexpr char kXkb[] = "XKEYBOARD";
    std::unique_ptr<xcb_query_extension_reply_t, FreeDeleter> xkb(xcb_query_extension_reply(
        FConnection, xcb_query_extension(FConnection, sizeof kXkb - 1, kXkb), nullptr));
    if (xkb && xkb->present) FXkbFirstEvent = xkb->first_event;
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

X11HotKeyWindow::~X11HotKeyWindow() {
  Ungrab();
  if (FConnection && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

std::uint32_t X11HotKeyWindow::KeySymForVirtualKey(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + (vk - 0x70);  // F1 ... F24
  if (vk >= 0x60 && vk <= 0x69) return 0xFFB0 + (vk - 0x60);  // numeric keypad 0 ... 9
  switch (vk) {
    case 0x08: return 0xFF08;  // Backspace
    case 0x09: return 0xFF09;  // Tab
    case 0x0D: return 0xFF0D;  // Return
    case 0x13: return 0xFF13;  // Pause
    case 0x1B: return 0xFF1B;  // Escape
    case 0x20: return 0x0020;  // Space
    case 0x21: return 0xFF55;  // Page Up
    case 0x22: return 0xFF56;  // Page Down
    case 0x23: return 0xFF57;  // End
    case 0x24: return 0xFF50;  // Home
    case 0x25: return 0xFF51;  // Left
    case 0x26: return 0xFF52;  // Up
    case 0x27: return 0xFF53;  // Right
    case 0x28: return 0xFF54;  // Down
    case 0x2C: return 0xFF61;  // Print
    case 0x2D: return 0xFF63;  // Insert
    case 0x2E: return 0xFFFF;  // Delete
    case 0x6A: return 0xFFAA;  // keypad *
    case 0x6B: return 0xFFAB;  // keypad +
    case 0x6D: return 0xFFAD;  // keypad -
    case 0x6E: return 0xFFAE;  // keypad .
    case 0x6F: return 0xFFAF;  // keypad /
    default: return 0;
  }
}

std::uint16_t X11HotKeyWindow::ModifierMask(unsigned modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & MOD_SHIFT_FLAG) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & MOD_CONTROL_FLAG) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & MOD_ALT_FLAG) mask |= XCB_MOD_MASK_1;
  return mask;
}

std::vector<std::uint16_t> X11HotKeyWindow::LockCombinations() const {
  // A passive grab matches the modifier state exactly, so the key is grabbed once for every
  // combination of Caps Lock and Num Lock; otherwise it would die whenever Num Lock is on.
  const std::uint16_t caps = XCB_MOD_MASK_LOCK;
  const std::uint16_t num = static_cast<std::uint16_t>(FIgnoredMask & ~caps);
  std::vector<std::uint16_t> combinations{0, caps};
  if (num) {
    combinations.push_back(num);
    combinations.push_back(static_cast<std::uint16_t>(num | caps));
  }
  return combinations;
}

bool X11HotKeyWindow::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  if (!FConnection || FRegistered) return false;
  FVirtualKey = virtualKey;
  FModifierFlags = modifiers;
  if (!Grab()) return false;
  FRegistered = true;
  FId = id;
  return true;
}

bool X11HotKeyWindow::Grab() {
  const std::uint32_t keysym = KeySymForVirtualKey(FVirtualKey);
  if (!keysym) return false;

  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(FConnection);
  if (!symbols) return false;
  std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(symbols, keysym));
  std::unique_ptr<xcb_keycode_t, FreeDeleter> numLockCodes(xcb_key_symbols_get_keycode(symbols, kNumLockKeySym));
  xcb_key_symbols_free(symbols);
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
    Ungrab();  // a map without the key: the old key code now gives another key, which is not ours
    return false;
  }

  // Which modifier bit Num Lock sets depends on the keyboard map.
  std::uint16_t ignoredMask = XCB_MOD_MASK_LOCK;
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> mapping(
      xcb_get_modifier_mapping_reply(FConnection, xcb_get_modifier_mapping(FConnection), nullptr));
  if (mapping && numLockCodes) {
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        const xcb_keycode_t code = map[modifier * perModifier + i];
        for (const xcb_keycode_t* n = numLockCodes.get(); code && *n != XCB_NO_SYMBOL; ++n) {
          if (*n == code) ignoredMask |= static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
  }

  const xcb_keycode_t keyCode = codes.get()[0];
  const std::uint16_t modifierMask = ModifierMask(FModifierFlags);
  // A map change that left the key and the lock bits where they were needs no new grab.
  if (FGrabbed && keyCode == FKeyCode && modifierMask == FModifiers && ignoredMask == FIgnoredMask) return true;
  Ungrab();

  FKeyCode = keyCode;
  FModifiers = modifierMask;
  FIgnoredMask = ignoredMask;
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock : LockCombinations()) {
    cookies.push_back(xcb_grab_key_checked(FConnection, 1, FRoot, static_cast<std::uint16_t>(FModifiers | lock),
                                           FKeyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (xcb_void_cookie_t cookie : cookies) {
    // BadAccess: another client holds this grab. That is a refusal, never an error box.
    if (xcb_generic_error_t* error = xcb_request_check(FConnection, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  FGrabbed = true;
  if (refused) {
    Ungrab();
    return false;
  }
  return true;
}

void X11HotKeyWindow::Ungrab() {
  if (!FGrabbed || !FConnection) return;
  for (std::uint16_t lock : LockCombinations()) {
    xcb_ungrab_key(FConnection, FKeyCode, FRoot, static_cast<std::uint16_t>(FModifiers | lock));
  }
  xcb_flush(FConnection);
  FGrabbed = false;
}

bool X11HotKeyWindow::UnregisterHotKey(int id) {
  if (!FRegistered || id != FId) return false;
  Ungrab();
  FRegistered = false;
  return true;
}

void X11HotKeyWindow::GrabAgainForNewMap() {
  FRegrabQueued = false;
  // Still ours as far as the program knows; a refusal now (another client took the key under
  // the new map) leaves the key silent until the next map change or the next registration.
  if (FRegistered) Grab();
}

bool X11HotKeyWindow::IsKeyboardMapChange(const xcb_generic_event_t* event) const {
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == XCB_MAPPING_NOTIFY) {
    const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    return mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER;
  }
  // XKB events share one event number; the second byte tells which. Qt asks for these on its
  // connection for its own key handling, and clients that speak XKB get them instead of the
  // core MappingNotify.
  if (FXkbFirstEvent && type == FXkbFirstEvent) {
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
    return xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify;
  }
  return false;
}

bool X11HotKeyWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!FRegistered || eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if (IsKeyboardMapChange(event)) {
    // One layout switch brings several of these at once: grab again once, after them all.
    if (!FRegrabQueued) {
      FRegrabQueued = true;
      QMetaObject::invokeMethod(&FContext, [this] { GrabAgainForNewMap(); }, Qt::QueuedConnection);
    }
    return false;  // Qt needs them too
  }
  if (!FGrabbed) return false;
  const std::uint8_t type = event->response_type & 0x7F;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (key->event != FRoot || key->detail != FKeyCode) return false;
  const std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  if ((key->state & relevant) != FModifiers) return false;
  if (type == XCB_KEY_PRESS) {
    // Delivered as an event of its own, as the system's message would be, rather than from
    // inside Qt's dispatch of X events: the handler may open a modal error box.
    const std::uintptr_t id = static_cast<std::uintptr_t>(FId);
    QMetaObject::invokeMethod(
        &FContext,
        [this, id] {
          TMessage hotKey;
          hotKey.Msg = WM_HOTKEY_MESSAGE;
          hotKey.WParam = id;
          if (FWindowProc) FWindowProc(hotKey);
        },
        Qt::QueuedConnection);
  }
  return true;  // the grabbed key belongs to us; nobody else sees it
}

}  // namespace kavirel
