/*
 * Checks the server-time watchdog. Each checkServerTime reads an injected wall clock and compares
 * it with the reference taken at the previous read. A difference of 29 to 31 whole seconds is
 * silent, and anything else produces one warning, after which the new reading becomes the
 * reference. Run takes the first reference and then ticks every 30 s on the executor's clock, so a
 * wall clock that is set forward shows up as a single logged difference.
 */
#include "iot/server/watchdog.h"

#include <gtest/gtest.h>

#include <asio/system_executor.hpp>

#include <memory>
#include <vector>

#include "support/test_loop.h"
#include "support/log_capture.h"

using namespace std::chrono_literals;
using iot::server::service;

namespace {

// A wall clock the test moves by hand.
struct FakeClock {
  // A fixed starting wall time; only the steps added to it matter.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
  iot::server::WallClock reader() {
    return [this] { return now; };
  }
};

// The exact warning text, with the difference in signed whole seconds.
std::string DiffLine(int diff) { return "system time diff :" + std::to_string(diff) + ", reload cron now"; }

}  // namespace

TEST(Watchdog, DifferencesOf29To31SecondsAreSilentOthersAreLogged) {
  struct Case {
    std::chrono::milliseconds step;
    int loggedDiff;  // 0: silent
  };
  const std::vector<Case> cases = {
      {30s, 0}, {29s, 0}, {31s, 0}, {30900ms, 0}, {28s, 28}, {32s, 32}, {0s, 0 /*zero is logged*/},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    auto watchdog = std::make_shared<service>(asio::system_executor(), clock.reader());
    watchdog->checkServerTime();  // takes `now` as the reference
    testing_support::LogCapture capture;
    clock.now += c.step;
    watchdog->checkServerTime();
    // duration_cast truncates toward zero, which is how 30900 ms counts as 30 s here.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.step).count();
    bool quiet = seconds >= 29 && seconds <= 31;
    EXPECT_EQ(capture.countContaining("system time diff"), quiet ? 0 : 1) << seconds;
    if (!quiet) {
      EXPECT_EQ(capture.count(adapter::log::Level::Warn, DiffLine(static_cast<int>(seconds))), 1);
    }
  }
}

TEST(Watchdog, AClockStepIsLoggedOnceThenTheStepTimeIsTheReference) {
  for (auto [step, expected] : std::vector<std::pair<std::chrono::seconds, int>>{{100s, 130}, {-100s, -70}}) {
    FakeClock clock;
    auto watchdog = std::make_shared<service>(asio::system_executor(), clock.reader());
    watchdog->checkServerTime();
    testing_support::LogCapture capture;
    // The first check after the step sees 30 + 100 = 130 s, or 30 − 100 = −70 s. The next check,
    // 30 s later, sees exactly 30 and stays silent, which proves the stepped reading became the
    // reference.
    clock.now += 30s + step;
    watchdog->checkServerTime();
    clock.now += 30s;
    watchdog->checkServerTime();
    EXPECT_EQ(capture.count(DiffLine(expected)), 1);
    EXPECT_EQ(capture.countContaining("system time diff"), 1);
  }
}

// The tick every 30 s on the loop's clock, with a wall clock that follows it
// and is set forward once by 100 s.
TEST(Watchdog, RunTicksEveryThirtySecondsAndLogsAWallClockJumpOnce) {
  testing_support::TestLoop loop;
  const auto start = loop.now();
  auto jump = std::make_shared<std::chrono::seconds>(0);
  auto ticks = std::make_shared<std::vector<adapter::runtime::Clock::time_point>>();
  testing_support::LogCapture capture;
  // The wall clock follows the loop's clock from a fixed base plus an adjustable jump, and every
  // read records when it happened.
  auto watchdog = std::make_shared<service>(loop.executor(), [&loop, start, jump, ticks] {
    ticks->push_back(loop.now());
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) + (loop.now() - start) + *jump;
  });
  watchdog->Run();
  loop.advance(29999ms);
  EXPECT_EQ(ticks->size(), 1u);  // the reference taken by Run
  // By 90 s the loop has produced reads at 30, 60 and 90 s, in addition to the reference read by
  // Run.
  loop.advance(1ms + 60s);
  ASSERT_EQ(ticks->size(), 4u);
  for (size_t i = 1; i < ticks->size(); ++i) EXPECT_EQ((*ticks)[i] - start, 30s * static_cast<int>(i));
  EXPECT_EQ(capture.countContaining("system time diff"), 0);

  *jump = 100s;
  // The tick at 120 s reads 30 + 100 = 130 s and warns. The tick at 150 s reads a plain 30 s, so
  // only one warning appears.
  loop.advance(60s);
  EXPECT_EQ(capture.count(adapter::log::Level::Warn, DiffLine(130)), 1);
  EXPECT_EQ(capture.countContaining("system time diff"), 1);
}
