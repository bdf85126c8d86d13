// xcb hands out replies, events and key-code lists in memory the caller frees with free().
#pragma once

#include <cstdlib>
#include <memory>

namespace kavirel {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace kavirel
