// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/manager/service.h"

#include <asio/post.hpp>

#include <fmt/format.h>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"

namespace iot::manager {

int Registry::RunAllService(adapter::runtime::Executor loop) {
  for (size_t index = 0; index < slots_.size(); ++index) {
    if (!slots_[index]) continue;
    asio::post(loop, [service = slots_[index], index] {
      // A failure would leave the loop and end the process.
      try {
        service->Run();
      } catch (...) {
        adapter::runtime::LogFailure(fmt::format("service: {}", index));
      }
    });
    adapter::log::Infof("service: %d is running now", static_cast<int>(index));
  }
  return 0;
}

}  // namespace iot::manager
