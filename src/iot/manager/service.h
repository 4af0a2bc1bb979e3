// Long-running services and the registry that starts them.
#pragma once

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

void RegisterSrvDevice(std::shared_ptr<IDevice> device);
void RegisterSrvServer(std::shared_ptr<IServer> server);

// Starts each registered service on a task of its own on `loop`, device slot
// first, and logs "service: %d is running now" for each. Returns 0.
int RunAllService(adapter::runtime::Executor loop);

}  // namespace iot::manager
