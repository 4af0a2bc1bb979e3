#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "adapter/lib/notify/notifier.h"
#include "adapter/lib/notify/service_manager.h"
#include "adapter/lib/runtime/task.h"
#include "support/event_loop.h"
#include "support/notify_socket.h"

namespace notify = adapter::notify;
using namespace std::chrono_literals;
using testing_support::NotifySocket;

namespace {

constexpr std::chrono::milliseconds kPeriod{1000};

// Sets (or, with nullptr, unsets) an environment variable for one test.
class Setting {
 public:
  Setting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Setting() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(Notifier, SendsOneDatagramToTheSocketNamedByNotifySocketAPathOrAnAbstractName) {
  for (const bool abstract : {false, true}) {
    NotifySocket manager(abstract);
    const Setting named("NOTIFY_SOCKET", manager.address().c_str());
    const auto notifier = notify::Notifier::FromEnvironment();
    ASSERT_TRUE(notifier) << manager.address();
    EXPECT_TRUE(notifier->send("READY=1"));
    const auto received = manager.receive(5s);
    ASSERT_TRUE(received) << manager.address();
    EXPECT_EQ(received->text, "READY=1");
  }
}

TEST(Notifier, WithoutNotifySocketThereIsNone) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const Setting unset("NOTIFY_SOCKET", value);
    EXPECT_FALSE(notify::Notifier::FromEnvironment());
  }
}

TEST(Notifier, TheWatchdogPeriodIsTakenOnlyWhenItIsMeantForThisProcess) {
  const std::string self = std::to_string(::getpid());
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<std::chrono::microseconds> period;
  };
  const std::vector<Case> cases = {
      {"30000000", nullptr, 30s},    {"30000000", self.c_str(), 30s}, {"30000000", other.c_str(), std::nullopt},
      {nullptr, nullptr, std::nullopt}, {"0", nullptr, std::nullopt},   {"30s", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    const Setting usec("WATCHDOG_USEC", c.usec);
    const Setting pid("WATCHDOG_PID", c.pid);
    EXPECT_EQ(notify::WatchdogPeriodFromEnvironment(), c.period) << (c.usec ? c.usec : "unset") << " "
                                                                 << (c.pid ? c.pid : "unset");
  }
}

TEST(ServiceManager, TheLoopPingsTheWatchdogEveryHalfPeriodAndAHeldLoopStopsThePings) {
  NotifySocket manager;
  const auto notifier = std::make_shared<const notify::Notifier>(manager.address());
  testing_support::LoopThread loop;
  adapter::runtime::Spawn(loop.executor(), notify::PingWatchdog(notifier, kPeriod));

  std::vector<std::chrono::steady_clock::time_point> pings;
  while (pings.size() < 4) {
    const auto ping = manager.receive(5s);
    ASSERT_TRUE(ping) << "no ping";
    EXPECT_EQ(ping->text, "WATCHDOG=1");
    pings.push_back(ping->arrivedAt);
  }
  for (size_t i = 1; i < pings.size(); ++i) {
    EXPECT_GE(pings[i] - pings[i - 1], kPeriod / 2 - 10ms);
    EXPECT_LT(pings[i] - pings[i - 1], kPeriod) << "the service manager would have ended the process";
  }

  // The loop is held for three periods: no ping meanwhile; once it runs
  // again, so do the pings.
  const auto held = std::chrono::steady_clock::now();
  asio::post(loop.context(), [] { std::this_thread::sleep_for(3 * kPeriod); });
  std::optional<testing_support::Notification> next;
  while ((next = manager.receive(5 * kPeriod)) && next->arrivedAt - held < 100ms) {
    // sent just before the hold
  }
  ASSERT_TRUE(next) << "the pings did not come back";
  EXPECT_GE(next->arrivedAt - held, 3 * kPeriod - 10ms) << "a ping came while the loop was held";
}

TEST(ServiceManager, TheStatusLineIsSentAtOnceAndAgainOnlyWhenItChanged) {
  NotifySocket manager;
  const auto notifier = std::make_shared<const notify::Notifier>(manager.address());
  std::mutex mutex;
  std::string status = "connected to the broker; 0 gateways";
  testing_support::LoopThread loop;
  adapter::runtime::Spawn(loop.executor(), notify::ReportStatus(notifier, [&] {
    std::lock_guard lock(mutex);
    return status;
  }, 20ms));
  const auto first = manager.receive(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "STATUS=connected to the broker; 0 gateways");
  EXPECT_FALSE(manager.receive(200ms)) << "the same status again";
  {
    std::lock_guard lock(mutex);
    status = "not connected to the broker; 0 gateways";
  }
  const auto changed = manager.receive(5s);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, "STATUS=not connected to the broker; 0 gateways");
  loop.stop();
}

}  // namespace
