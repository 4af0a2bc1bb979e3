/*
 * Tests the notifier, which sends text datagrams to the socket named in NOTIFY_SOCKET. It also
 * tests reading the watchdog period from WATCHDOG_USEC and WATCHDOG_PID, and two loop tasks built
 * on a notifier. NotifySocket plays the service manager and receives what is sent, and Setting
 * changes the environment only for the scope of one case. The tasks run on a TestLoop whose
 * virtual clock moves only through advance() or moveTo(), so each test decides exactly when timers
 * fire.
 */
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/lib/notify/notifier.h"
#include "adapter/lib/notify/service_manager.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/virtual_time.h"
#include "support/test_loop.h"
#include "support/notify_socket.h"

namespace notify = adapter::notify;
using namespace std::chrono_literals;
using testing_support::NotifySocket;

namespace {

// As systemd gives it for WatchdogSec=30.
constexpr std::chrono::milliseconds kPeriod{30000};

// Sets (or, with nullptr, unsets) an environment variable for one test.
class Setting {
 public:
  // Saves the previous value, if any, before changing it. Only the name pointer is kept, so it
  // must outlive the Setting, as the literals passed here do.
  Setting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Puts back the saved value, or unsets a variable that had none before.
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
  // An unset variable and an empty one both give no notifier.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const Setting unset("NOTIFY_SOCKET", value);
    EXPECT_FALSE(notify::Notifier::FromEnvironment());
  }
}

TEST(Notifier, TheWatchdogPeriodIsTakenOnlyWhenItIsMeantForThisProcess) {
  const std::string self = std::to_string(::getpid());
  // One more than this process's pid serves as a pid that does not belong to it.
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<std::chrono::microseconds> period;
  };
  // WATCHDOG_USEC is in microseconds, so 30000000 is 30 s. It is accepted when the pid is unset or
  // equals ours. It is refused when the pid is another process's, when the value is missing, when
  // it is zero, or when it carries a unit.
  const std::vector<Case> cases = {
      {"30000000", nullptr, 30s},       {"30000000", self.c_str(), 30s}, {"30000000", other.c_str(), std::nullopt},
      {nullptr, nullptr, std::nullopt}, {"0", nullptr, std::nullopt},    {"30s", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    const Setting usec("WATCHDOG_USEC", c.usec);
    const Setting pid("WATCHDOG_PID", c.pid);
    EXPECT_EQ(notify::WatchdogPeriodFromEnvironment(), c.period)
        << (c.usec ? c.usec : "unset") << " " << (c.pid ? c.pid : "unset");
  }
}

// Every datagram the socket holds now: the notifier's sends are delivered
// before they return.
std::vector<std::string> Received(NotifySocket& manager) {
  std::vector<std::string> texts;
  while (const auto next = manager.receive(0ms)) texts.push_back(next->text);
  return texts;
}

TEST(ServiceManager, TheLoopPingsTheWatchdogEveryHalfPeriodAndAHeldLoopStopsThePings) {
  NotifySocket manager;
  const auto notifier = std::make_shared<const notify::Notifier>(manager.address());
  testing_support::TestLoop loop;
  // The task pings once on start and then every kPeriod / 2, which is 15 s here.
  loop.start(notify::PingWatchdog(notifier, kPeriod));
  EXPECT_EQ(Received(manager), std::vector<std::string>{"WATCHDOG=1"}) << "at once";
  for (int ping = 0; ping < 3; ++ping) {
    // At 14.999 s nothing has been sent; the last millisecond brings the ping.
    loop.advance(kPeriod / 2 - 1ms);
    EXPECT_TRUE(Received(manager).empty());
    loop.advance(1ms);
    EXPECT_EQ(Received(manager), std::vector<std::string>{"WATCHDOG=1"});
  }

  // The loop is held for three periods by a handler that does not return
  // meanwhile: no ping; once it runs again, so do the pings.
  asio::post(loop.context(), [] {
    // Jumping the virtual clock 90 s inside the handler stands in for a handler that runs that
    // long. No timer can fire until it returns.
    auto* time = adapter::runtime::VirtualTime::current();
    time->moveTo(time->now() + 3 * kPeriod);
  });
  loop.runUntilIdle();
  EXPECT_TRUE(Received(manager).empty());
  // After the hold, the overdue timer fires once. That gives exactly one ping, not one for each
  // missed half period.
  loop.advance(0ms);
  EXPECT_EQ(Received(manager), std::vector<std::string>{"WATCHDOG=1"}) << "the pings did not come back";
  loop.advance(kPeriod / 2);
  EXPECT_EQ(Received(manager), std::vector<std::string>{"WATCHDOG=1"});
}

TEST(ServiceManager, TheStatusLineIsSentAtOnceAndAgainOnlyWhenItChanged) {
  NotifySocket manager;
  const auto notifier = std::make_shared<const notify::Notifier>(manager.address());
  std::string status = "connected to the broker; 0 gateways";
  testing_support::TestLoop loop;
  // The getter reads status by reference, so changing the string below changes what the task sees
  // at its next check.
  loop.start(notify::ReportStatus(notifier, [&] { return status; }));
  EXPECT_EQ(Received(manager), std::vector<std::string>{"STATUS=connected to the broker; 0 gateways"});
  // Three checks with an unchanged status send nothing.
  loop.advance(3 * notify::kStatusCheckEvery);
  EXPECT_TRUE(Received(manager).empty()) << "the same status again";
  status = "not connected to the broker; 0 gateways";
  // The change is noticed only at the next check, one kStatusCheckEvery after the previous one.
  loop.advance(notify::kStatusCheckEvery - 1ms);
  EXPECT_TRUE(Received(manager).empty()) << "looked before its time";
  loop.advance(1ms);
  EXPECT_EQ(Received(manager), std::vector<std::string>{"STATUS=not connected to the broker; 0 gateways"});
}

}  // namespace
