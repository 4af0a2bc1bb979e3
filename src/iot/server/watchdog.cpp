#include "iot/server/watchdog.h"

#include <thread>

#include "adapter/lib/log/log.h"

namespace iot::server {
namespace {

int64_t WholeSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

service::service(Timing timing, WallClock clock) : timing_(timing), clock_(std::move(clock)) {}

void service::Run() { timerInit(); }

void service::timerInit() {
  reference_ = clock_();
  std::thread([self = shared_from_this(), this] {
    // A monotonic schedule; a tick that comes late is not made up for.
    auto next = std::chrono::steady_clock::now() + timing_.period;
    for (;;) {
      std::this_thread::sleep_until(next);
      checkServerTime();
      next += timing_.period;
      auto now = std::chrono::steady_clock::now();
      while (next <= now) next += timing_.period;
    }
  }).detach();
}

void service::checkServerTime() {
  auto now = clock_();
  int64_t diff = WholeSeconds(now) - WholeSeconds(reference_);
  if (diff < kQuietDiffMin || diff > kQuietDiffMax) {
    adapter::log::Warnf("system time diff :%d, reload cron now", diff);
  }
  reference_ = now;
}

void Initialize() { manager::RegisterSrvServer(std::make_shared<service>()); }

}  // namespace iot::server
