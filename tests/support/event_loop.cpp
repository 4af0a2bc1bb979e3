#include "support/event_loop.h"

#include <cstdlib>
#include <mutex>

namespace testing_support {

LoopThread& ProcessLoop() {
  static LoopThread* const loop = [] {
    auto* created = new LoopThread();
    // Stops the loop's thread before the statics it may use are destroyed.
    std::atexit([] { ProcessLoop().stop(); });
    return created;
  }();
  return *loop;
}

}  // namespace testing_support
