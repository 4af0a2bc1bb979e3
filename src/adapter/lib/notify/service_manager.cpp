#include "adapter/lib/notify/service_manager.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace adapter::notify {

runtime::Task<> PingWatchdog(std::shared_ptr<const Notifier> notifier, std::chrono::microseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    notifier->send(kWatchdog);
    timer.expires_after(period / 2);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

runtime::Task<> ReportStatus(std::shared_ptr<const Notifier> notifier, std::function<std::string()> status,
                             std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string reported;
  for (;;) {
    std::string now = status();
    if (now != reported) {
      notifier->send(kStatusPrefix + now);
      reported = std::move(now);
    }
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace adapter::notify
