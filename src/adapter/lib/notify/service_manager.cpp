/*
 * Two endless coroutines on the loop's clock share one Notifier. One pings every half period, so a
 * 40 s WATCHDOG_USEC gives a ping every 20 s. The other sends the status only when it differs from
 * the last one sent.
 */
#include "adapter/lib/notify/service_manager.h"

namespace adapter::notify {

runtime::Task<> PingWatchdog(std::shared_ptr<const Notifier> notifier, std::chrono::microseconds period) {
  for (;;) {
    notifier->send(kWatchdog);
    co_await runtime::Sleep(period / 2);
  }
}

runtime::Task<> ReportStatus(std::shared_ptr<const Notifier> notifier, std::function<std::string()> status) {
  std::string reported;
  for (;;) {
    std::string now = status();
    if (now != reported) {
      notifier->send(kStatusPrefix + now);
      reported = std::move(now);
    }
    co_await runtime::Sleep(kStatusCheckEvery);
  }
}

}  // namespace adapter::notify
