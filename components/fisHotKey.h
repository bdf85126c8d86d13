// TfisHotKey: registers one key combination as a system-wide hot key and raises OnHotKey
// whenever the user presses it, in whichever program has the focus. The system's side
// (registration and the hidden window that receives the hot-key message) sits behind
// IHotKeyWindow, one implementation per platform.
#pragma once

#include <cstdint>
#include <memory>

#include "Controls.h"
#include "Services.h"

namespace kavirel {

// Shortcut code: the low 13 bits hold the key (its low 8 bits are the virtual-key code),
// bit 13 Shift, bit 14 Ctrl, bit 15 Alt.
using TShortCut = std::uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// The system's modifier flags for a shortcut: every modifier it holds, so Ctrl+Shift+T is
// registered as Ctrl+Shift+T and never as a bare Shift+T that would swallow capital T
// everywhere.
unsigned HotKeyModifiers(TShortCut shortcut);
// The virtual-key code handed to the system.
unsigned HotKeyVirtualKey(TShortCut shortcut);

class TfisHotKey : public TComponent {
 public:
  // designing: created inside a form designer, where no window and no registration exist.
  TfisHotKey(TComponent* owner, const THotKeyWindowFactory& windowFactory, bool designing = false);
  ~TfisHotKey() override;
  TfisHotKey(const TfisHotKey&) = delete;
  TfisHotKey& operator=(const TfisHotKey&) = delete;

  // Called once the stored properties have been read: registers when enabled.
  void Loaded();

  bool Enabled() const { return FEnabled; }
  // Registers when true (once, however often it is set), withdraws when false.
  void SetEnabled(bool value);

  // A new key takes effect at the next registration.
  TShortCut Key() const { return FKey; }
  void SetKey(TShortCut value) { FKey = value; }

  TNotifyEvent OnHotKey;

  bool Registered() const { return FRegistered; }

 private:
  void RegisterKey();
  void UnregisterKey();
  void HotKeyWndProc(TMessage& message);

  bool FEnabled = true;
  TShortCut FKey = 0;
  bool FRegistered = false;
  bool FDesigning;
  std::unique_ptr<IHotKeyWindow> FWindow;
  TWndMethod FOldWindowProc;
};

}  // namespace kavirel
