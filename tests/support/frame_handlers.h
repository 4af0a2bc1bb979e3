// Frame handlers for driver tests: a driver awaits its handler, the tests'
// handlers take each frame at once.
#pragma once

#include <utility>

#include "adapter/lib/runtime/task.h"

namespace testing_support {

// An awaitable that is done at once.
inline adapter::runtime::Task<> Done() { co_return; }

// A driver's frame handler that calls `take` with the frame's arguments and
// is done at once.
template <class F>
auto Taking(F take) {
  return [take = std::move(take)](auto&&... args) mutable {
    take(std::forward<decltype(args)>(args)...);
    return Done();
  };
}

}  // namespace testing_support
