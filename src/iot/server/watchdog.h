// The system-time watchdog: every 30 s it compares the wall clock with the
// previous tick and logs when the difference is not about 30 s. It only logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "adapter/lib/runtime/task.h"
#include "iot/manager/service.h"

namespace iot::server {

// Kept on purpose: docs/compatibility.md#timing-and-order
// timerHalfMinute
inline constexpr std::chrono::seconds kTimerPeriod{30};

// Differences of 29, 30 or 31 s are normal tick jitter.
inline constexpr int64_t kQuietDiffMin = 29;
inline constexpr int64_t kQuietDiffMax = 31;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class service : public manager::IServer, public std::enable_shared_from_this<service> {
 public:
  explicit service(adapter::runtime::Executor loop, WallClock clock = std::chrono::system_clock::now);
  // Starts the tick task on the loop and returns at once; the task keeps the
  // service alive.
  void Run() override;

  // One check against the reference time; exposed for tests.
  void checkServerTime();

 private:
  void timerInit();
  static adapter::runtime::Task<> tick(std::shared_ptr<service> self);

  adapter::runtime::Executor loop_;
  WallClock clock_;
  // Only the loop task reads and writes it after timerInit.
  std::chrono::system_clock::time_point reference_;
};

// Creates the watchdog on `loop` and registers it in the server slot of `registry`.
void Initialize(adapter::runtime::Executor loop, manager::Registry& registry);

}  // namespace iot::server
