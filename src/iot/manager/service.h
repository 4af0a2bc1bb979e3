// Long-running services and the registry that starts them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "adapter/lib/runtime/task.h"

namespace iot::manager {

class Service {
 public:
  virtual ~Service() = default;
  virtual void Run() = 0;
};

// The role of the device service.
class IDevice : public Service {};
// The role of the system-time watchdog.
class IServer : public Service {};

// The registry of the long-running services: two slots in a fixed order, the
// device service, then the watchdog. The program makes one at start-up.
// Kept on purpose: docs/compatibility.md#names
class Registry {
 public:
  void RegisterSrvDevice(std::shared_ptr<IDevice> device) { slots_[kDeviceSlot] = std::move(device); }
  void RegisterSrvServer(std::shared_ptr<IServer> server) { slots_[kServerSlot] = std::move(server); }

  // Starts each registered service on a task of its own on `loop`, device
  // slot first, and logs "service: %d is running now" for each. Returns 0.
  int RunAllService(adapter::runtime::Executor loop);

 private:
  static constexpr size_t kDeviceSlot = 0;
  static constexpr size_t kServerSlot = 1;
  std::array<std::shared_ptr<Service>, 2> slots_;
};

}  // namespace iot::manager
