// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/server/watchdog.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/timer.h"

namespace iot::server {
namespace {

int64_t WholeSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

service::service(adapter::runtime::Executor loop, WallClock clock) : loop_(std::move(loop)), clock_(std::move(clock)) {}

void service::Run() { timerInit(); }

void service::timerInit() {
  reference_ = clock_();
  adapter::runtime::Spawn(loop_, tick(shared_from_this()));
}

adapter::runtime::Task<> service::tick(std::shared_ptr<service> self) {
  // A monotonic schedule; a tick that comes late is not made up for.
  adapter::runtime::Timer timer(co_await asio::this_coro::executor, adapter::runtime::Clock::now() + kTimerPeriod);
  for (;;) {
    co_await timer.asyncWait(asio::use_awaitable);
    self->checkServerTime();
    const auto now = adapter::runtime::Clock::now();
    auto next = timer.expiry() + kTimerPeriod;
    while (next <= now) next += kTimerPeriod;
    timer.expiresAt(next);
  }
}

void service::checkServerTime() {
  auto now = clock_();
  int64_t diff = WholeSeconds(now) - WholeSeconds(reference_);
  if (diff < kQuietDiffMin || diff > kQuietDiffMax) {
    // Kept on purpose: docs/compatibility.md#quirks (nothing is reloaded)
    adapter::log::Warnf("system time diff :%d, reload cron now", diff);
  }
  reference_ = now;
}

void Initialize(adapter::runtime::Executor loop, manager::Registry& registry) {
  registry.RegisterSrvServer(std::make_shared<service>(std::move(loop)));
}

}  // namespace iot::server
