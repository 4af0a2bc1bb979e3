// The system-time watchdog: every 30 s it compares the wall clock with the
// previous tick and logs when the difference is not about 30 s. It only logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "iot/manager/service.h"

namespace iot::server {

struct Timing {
  std::chrono::milliseconds period{30000};  // timerHalfMinute
};

// Differences of 29, 30 or 31 s are normal tick jitter.
inline constexpr int64_t kQuietDiffMin = 29;
inline constexpr int64_t kQuietDiffMax = 31;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class service : public manager::IServer, public std::enable_shared_from_this<service> {
 public:
  explicit service(Timing timing = {}, WallClock clock = std::chrono::system_clock::now);
  // Starts the tick loop and returns at once; the loop keeps the service alive.
  void Run() override;

  // One check against the reference time; exposed for tests.
  void checkServerTime();

 private:
  void timerInit();

  Timing timing_;
  WallClock clock_;
  // Only the loop task reads and writes it after timerInit.
  std::chrono::system_clock::time_point reference_;
};

// Creates the watchdog and registers it in the server slot.
void Initialize();

}  // namespace iot::server
