// The hot-key window on X11: a passive grab of the key on the root window, delivered as the
// hot-key message through Qt's own event loop, so OnHotKey runs on the user-interface thread.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <vector>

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

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  std::vector<std::uint16_t> LockCombinations() const;
  void Ungrab();

  QObject FContext;  // queued deliveries die with the window
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  TWndMethod FWindowProc;
  bool FGrabbed = false;
  int FId = 0;
  xcb_keycode_t FKeyCode = 0;
  std::uint16_t FModifiers = 0;
  std::uint16_t FIgnoredMask = 0;
};

}  // namespace kavirel
