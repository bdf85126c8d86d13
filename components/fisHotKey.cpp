#include "fisHotKey.h"

namespace kavirel {

namespace {
constexpr int kHotKeyId = 0;
}

unsigned HotKeyModifiers(TShortCut shortcut) {
  unsigned flags = 0;
  if (shortcut & scShift) flags |= MOD_SHIFT_FLAG;
  if (shortcut & scCtrl) flags |= MOD_CONTROL_FLAG;
  if (shortcut & scAlt) flags |= MOD_ALT_FLAG;
  return flags;
}

unsigned HotKeyVirtualKey(TShortCut shortcut) { return shortcut & 0xFF; }

TfisHotKey::TfisHotKey(TComponent* owner, const THotKeyWindowFactory& windowFactory, bool designing)
    : TComponent(owner, "fisHotKey1"), FDesigning(designing) {
  if (FDesigning) return;
  FWindow = windowFactory();
  FOldWindowProc = FWindow->WindowProc();
  // An error from OnHotKey leaves HotKeyWndProc before the old procedure sees the
  // message and reaches the error box like any other event's error.
  FWindow->SetWindowProc([this](TMessage& message) { RunEvent([&] { HotKeyWndProc(message); }); });
}

TfisHotKey::~TfisHotKey() {
  if (FDesigning) return;
  UnregisterKey();
  FWindow->SetWindowProc(FOldWindowProc);
  FWindow.reset();
}

void TfisHotKey::Loaded() {
  if (FEnabled && !FDesigning) RegisterKey();
}

void TfisHotKey::SetEnabled(bool value) {
  FEnabled = value;
  if (value) {
    RegisterKey();
  } else {
    UnregisterKey();
  }
}

void TfisHotKey::RegisterKey() {
  if (FRegistered || !FWindow) return;
  // A refusal (another program holds the combination) is silent; the next
  // SetEnabled(true) tries again.
  FRegistered = FWindow->RegisterHotKey(kHotKeyId, HotKeyModifiers(FKey), HotKeyVirtualKey(FKey));
}

void TfisHotKey::UnregisterKey() {
  if (!FRegistered) return;
  FWindow->UnregisterHotKey(kHotKeyId);
  FRegistered = false;
}

void TfisHotKey::HotKeyWndProc(TMessage& message) {
  if (message.Msg == WM_HOTKEY_MESSAGE && OnHotKey) OnHotKey(this);
  if (FOldWindowProc) FOldWindowProc(message);
}

}  // namespace kavirel
