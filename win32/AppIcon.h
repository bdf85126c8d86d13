// Kavirel's own icon, icon 1 of Kavirel.rc, at the two sizes Windows shows a window's icon:
// the large one in Alt+Tab and on the task bar, the small one in the title bar and on small
// task-bar buttons. Every window that stands for the program on the desktop takes both.
#pragma once

#include "Win32Api.h"

namespace kavirel {

// A shared handle, owned by the system: never destroyed. The system's application icon when the
// exe carries none.
inline HICON LoadAppIcon(HINSTANCE instance, bool small) {
  const int width = ::GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
  const int height = ::GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
  auto* icon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, LR_DEFAULTCOLOR | LR_SHARED));
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace kavirel
