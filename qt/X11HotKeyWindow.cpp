#include "X11HotKeyWindow.h"

#include <xcb/xcb_keysyms.h>
// xcb's XKB header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "XcbReply.h"

namespace kavirel {

namespace {

constexpr std::uint32_t kNumLockKeySym = 0xFF7F;

struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

// The XKB name of the key that gives a Latin letter or a digit on a US keyboard.
std::string UsKeyName(std::uint32_t keysym) {
  static constexpr const char* kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr const char* kRowNames[] = {"AE", "AD", "AC", "AB"};
  for (int row = 0; row < 4; ++row) {
    if (const char* at = keysym < 0x80 && keysym ? std::strchr(kRows[row], static_cast<int>(keysym)) : nullptr) {
      const int column = static_cast<int>(at - kRows[row]) + 1;
      return std::string(kRowNames[row]) + (column < 10 ? "0" : "") + std::to_string(column);
    }
  }
  return {};
}

}  // namespace

X11HotKeyWindow::X11HotKeyWindow() {
  // The window's default procedure: the hot-key message needs nothing more.
  FWindowProc = [](TMessage&) {};
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    FConnection = x11->connection();
  }
  if (FConnection) {
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    std::uint8_t firstEvent = 0;
    if (xkb_x11_setup_xkb_extension(FConnection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
      FXkbDevice = xkb_x11_get_core_keyboard_device_id(FConnection);
      // The map comes from the server, never from files or the environment.
      FXkbContext = xkb_context_new(
          static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
      if (FXkbDevice >= 0 && FXkbContext) {
        FXkbFirstEvent = firstEvent;
        SelectLayoutSwitches();
      } else {
        FXkbDevice = -1;
      }
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

X11HotKeyWindow::~X11HotKeyWindow() {
  Ungrab();
  if (FConnection && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  if (FXkbContext) xkb_context_unref(FXkbContext);
}

void X11HotKeyWindow::SelectLayoutSwitches() {
  // The connection is Qt's, which asks for XKB's events itself; these selections only add to
  // what it asked for: a switch of the locked layout, a new keyboard, a changed map.
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK;
  const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
  xcb_xkb_select_events_aux(
      FConnection, static_cast<xcb_xkb_device_spec_t>(FXkbDevice),
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0,
      mapParts, mapParts, &details);
  xcb_flush(FConnection);
}

std::uint8_t X11HotKeyWindow::KeyCodeFor(xkb_keymap* keymap, unsigned lockedLayout, std::uint32_t keysym) {
  if (!keymap || !keysym) return 0;
  // Which layout a key uses when lockedLayout is in use: keys with fewer layouts than the
  // keyboard fall back as the keyboard's own rules say.
  State locked(xkb_state_new(keymap));
  if (!locked) return 0;
  xkb_state_update_mask(locked.get(), 0, 0, 0, 0, 0, lockedLayout);

  // The key that gives keysym alone, else with Shift; the lowest key code of those.
  auto find = [&](auto layoutOf) -> std::uint8_t {
    xkb_keycode_t best = 0;
    xkb_level_index_t bestLevel = 2;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t key = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8); key <= last; ++key) {
      const xkb_layout_index_t layout = layoutOf(key);
      if (layout == XKB_LAYOUT_INVALID) continue;
      const xkb_level_index_t levels =
          std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(keymap, key, layout), 2);
      for (xkb_level_index_t level = 0; level < levels && level < bestLevel; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        if (std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0)) {
          best = key;
          bestLevel = level;
        }
      }
    }
    return static_cast<std::uint8_t>(best);
  };

  if (const std::uint8_t key = find([&](xkb_keycode_t k) { return xkb_state_key_get_layout(locked.get(), k); })) {
    return key;
  }
  for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
    if (const std::uint8_t key = find([&](xkb_keycode_t k) {
          return layout < xkb_keymap_num_layouts_for_key(keymap, k) ? layout : XKB_LAYOUT_INVALID;
        })) {
      return key;
    }
  }
  const std::string name = UsKeyName(keysym);
  const xkb_keycode_t key = name.empty() ? XKB_KEYCODE_INVALID : xkb_keymap_key_by_name(keymap, name.c_str());
  return key != XKB_KEYCODE_INVALID && key <= 255 ? static_cast<std::uint8_t>(key) : 0;
}

xcb_keycode_t X11HotKeyWindow::CurrentKeyCode(std::uint32_t keysym) {
  if (FXkbDevice >= 0) {
    // The whole map and the keyboard's state, asked of the server: a few round trips, made
    // only when the hot key is registered and when the map or the layout changes.
    Keymap keymap(xkb_x11_keymap_new_from_device(FXkbContext, FConnection, FXkbDevice, XKB_KEYMAP_COMPILE_NO_FLAGS));
    State state(keymap ? xkb_x11_state_new_from_device(keymap.get(), FConnection, FXkbDevice) : nullptr);
    if (keymap && state) {
      return KeyCodeFor(keymap.get(), xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_LOCKED), keysym);
    }
  }
  // A server without XKB has one layout: the first key that gives the keysym.
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(FConnection);
  if (!symbols) return 0;
  XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
  xcb_key_symbols_free(symbols);
  return codes && codes.get()[0] != XCB_NO_SYMBOL ? codes.get()[0] : 0;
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

  const xcb_keycode_t keyCode = CurrentKeyCode(keysym);
  if (!keyCode) {
    Ungrab();  // a map without the key: the old key code now gives another key, which is not ours
    return false;
  }
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(FConnection);
  if (!symbols) return false;
  XcbReply<xcb_keycode_t> numLockCodes(xcb_key_symbols_get_keycode(symbols, kNumLockKeySym));
  xcb_key_symbols_free(symbols);

  // Which modifier bit Num Lock sets depends on the keyboard map.
  std::uint16_t ignoredMask = XCB_MOD_MASK_LOCK;
  XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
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
  // XKB events share one event number; the second byte tells which. Clients that speak XKB
  // (Qt does, on this connection) get these instead of the core MappingNotify.
  if (FXkbFirstEvent && type == FXkbFirstEvent) {
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) return true;
    // The user switched to another layout of the keyboard: T may sit on another key there.
    // The state changes with every modifier pressed; only the locked layout matters.
    if (xkbType == XCB_XKB_STATE_NOTIFY) {
      const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
      return (state->changed & XCB_XKB_STATE_PART_GROUP_LOCK) != 0;
    }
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
      QMetaObject::invokeMethod(
          &FContext, [this] { GrabAgainForNewMap(); }, Qt::QueuedConnection);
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
