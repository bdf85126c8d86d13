// Giving back the memory of large texts without holding up the window's thread.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kavirel {

// Gives back the room of a text (assigning an empty string would keep it). The pages of a
// large one go first, a few megabytes at a time: handing hundreds of megabytes back in one
// munmap holds the process's memory map for a fifth of a second, and the window's thread
// waits for it at its next page fault. Dropping pages only reads the map.
inline void Release(std::string& text) {
  constexpr std::size_t kStep = std::size_t{8} << 20;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + text.capacity()) / page * page;
  if (text.capacity() >= kStep && end > first) {
    for (std::uintptr_t at = first; at < end; at += kStep) {
      ::madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(kStep, end - at), MADV_DONTNEED);
    }
  }
  std::string().swap(text);
}

}  // namespace kavirel
