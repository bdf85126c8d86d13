// The window procedure of a window that belongs to a C++ object.
#pragma once

#include "Win32Api.h"

namespace kavirel {

// The object comes as CreateWindowEx's last argument. It is attached to the window (and
// its handle member set) at WM_NCCREATE and detached after WM_NCDESTROY, when the handle
// member goes back to null. Each message in between goes to handle(object); before the
// object is attached the default procedure answers: the W one, or the A one for a window of
// an A class, whose messages carry 8-bit text.
template <class T, class Handle>
LRESULT DispatchToInstance(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, HWND T::*handleMember, Handle&& handle,
                           WNDPROC defaultProc = ::DefWindowProcW) {
  auto* self = reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self && msg == WM_NCCREATE) {
    self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->*handleMember = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return defaultProc(hwnd, msg, wParam, lParam);
  const LRESULT result = handle(*self);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->*handleMember = nullptr;
  }
  return result;
}

}  // namespace kavirel
