// The hot-key window on X11: a passive grab of the key on the root window, delivered as the
// hot-key message through Qt's own event loop, so OnHotKey runs on the user-interface thread.
// A grab names a key code, and which key code gives the key depends on the keyboard map and on
// the layout (XKB group) in use: when the map changes (Xwayland takes the compositor's map after
// our start) or the user switches to another layout of a keyboard with several, the grab is made
// again for the key code that now gives the key, and the old key is free for other programs.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <vector>

struct xkb_context;
struct xkb_keymap;

#include "Services.h"

namespace kavirel {

class X11HotKeyWindow : public IHotKeyWindow, private QAbstractNativeEventFilter {
 public:
  X11HotKeyWindow();
  ~X11HotKeyWindow() override;
  X11HotKeyWindow(const X11HotKeyWindow&) = delete;
  X11HotKeyWindow& operator=(const X11HotKeyWindow&) = delete;

  TWndMethod WindowProc() const override { return FWindowProc; }
  void SetWindowProc(TWndMethod proc) override { FWindowProc = std::move(proc); }
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;

  // The X keysym for a Windows virtual-key code; 0 when there is none.
  static std::uint32_t KeySymForVirtualKey(unsigned virtualKey);
  // The X modifier mask for the system's modifier flags.
  static std::uint16_t ModifierMask(unsigned modifiers);
  // The key code of the key that gives keysym when the layout lockedLayout is in use: that
  // layout's key; where the layout has none (a Cyrillic or Greek layout for a Latin letter), the
  // key that gives it in the first layout that has one, as desktops do for Latin shortcuts; where
  // no layout has one, the key at the keysym's place on a US keyboard, as Windows does. 0 when
  // there is none at all.
  static std::uint8_t KeyCodeFor(xkb_keymap* keymap, unsigned lockedLayout, std::uint32_t keysym);

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  bool IsKeyboardMapChange(const xcb_generic_event_t* event) const;
  void SelectLayoutSwitches();
  // The key code that gives keysym now; 0 when the keyboard has no such key.
  xcb_keycode_t CurrentKeyCode(std::uint32_t keysym);
  std::vector<std::uint16_t> LockCombinations() const;
  // Grabs FVirtualKey with FModifierFlags for the current keyboard map; false when another
  // client holds the key or the map has no such key.
  bool Grab();
  void Ungrab();
  void GrabAgainForNewMap();

  QObject FContext;  // queued deliveries die with the window
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  TWndMethod FWindowProc;
  // Registered: the core holds the hot key as ours. The grab itself may be missing for a
  // while (a new map without the key, or another client holding it under the new map).
  bool FRegistered = false;
  bool FGrabbed = false;
  bool FRegrabQueued = false;
  int FId = 0;
  unsigned FVirtualKey = 0;
  unsigned FModifierFlags = 0;
  std::uint8_t FXkbFirstEvent = 0;  // 0: no XKB on this server
  std::int32_t FXkbDevice = -1;     // the core keyboard's XKB device, -1 without XKB
  xkb_context* FXkbContext = nullptr;
  xcb_keycode_t FKeyCode = 0;
  std::uint16_t FModifiers = 0;
  std::uint16_t FIgnoredMask = 0;
};

}  // namespace kavirel
