// The hot-key window on Windows: a hidden message-only window whose window procedure is a
// replaceable TWndMethod, and RegisterHotKey/UnregisterHotKey for it.
#pragma once

#include "Win32Api.h"

#include "Services.h"

namespace kavirel {

class Win32HotKeyWindow : public IHotKeyWindow {
 public:
  Win32HotKeyWindow();
  ~Win32HotKeyWindow() override;
  Win32HotKeyWindow(const Win32HotKeyWindow&) = delete;
  Win32HotKeyWindow& operator=(const Win32HotKeyWindow&) = delete;

  TWndMethod WindowProc() const override { return FWindowProc; }
  void SetWindowProc(TWndMethod proc) override { FWindowProc = std::move(proc); }
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND FHandle = nullptr;
  TWndMethod FWindowProc;
};

}  // namespace kavirel
