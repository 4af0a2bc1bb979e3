#include "iot/manager/service.h"

#include <asio/post.hpp>

#include <fmt/format.h>

#include <array>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"

namespace iot::manager {
namespace {

// Two slots in a fixed order: the device service, then the watchdog.
constexpr size_t kDeviceSlot = 0;
constexpr size_t kServerSlot = 1;
std::array<std::shared_ptr<Service>, 2> slots;

}  // namespace

void RegisterSrvDevice(std::shared_ptr<IDevice> device) { slots[kDeviceSlot] = std::move(device); }
void RegisterSrvServer(std::shared_ptr<IServer> server) { slots[kServerSlot] = std::move(server); }

int RunAllService(adapter::runtime::Executor loop) {
  for (size_t index = 0; index < slots.size(); ++index) {
    if (!slots[index]) continue;
    asio::post(loop, [service = slots[index], index] {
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
