// Standard error is a pipe nobody reads for 90 s, as when the journal stalls:
// the adapter goes on sending frames at once and keeps its broker session,
// and once the pipe is read again one warn line counts the lines it dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "faults/fault_bed.h"

namespace faults {
namespace {

const std::string kBusyGateway = "gw-garbled";
constexpr auto kStall = 90s;
constexpr auto kCommandEvery = 5s;
// A burst whose log lines (each body is logged whole) are more than the pipe
// and the adapter's buffer hold.
constexpr int kBulkyMessages = 64;
constexpr size_t kBulkyBody = 100 * 1024;

std::string Available(int fd) {
  std::string taken;
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) taken.append(block, static_cast<size_t>(n));
  return taken;
}

TEST(LogStallTest, AStandardErrorNobodyReadsForNinetySecondsHoldsUpNoFrameNorTheSession) {
  // Opened for reading first, so that the adapter's end opens at once; then
  // not read until the stall is over.
  const std::string pipePath = testing::TempDir() + "iot-stderr-" + std::to_string(::getpid());
  ::unlink(pipePath.c_str());
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
  const int reader = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  FaultBed::Options options;
  options.adapterOutput = pipePath;
  FaultBed bed(options);
  GarbledGateway gateway(bed.broker(), kBusyGateway);
  auto& platform = bed.platform();
  bed.startAdapter();
  platform.publish("/orvex/device/report/" + kBusyGateway + "/IotCfg", BreakerConfig(1, 1));
  const std::string bulky = R"({"primative":"Bulky","pad":")" + std::string(kBulkyBody, 'x') + R"("})";
  for (int message = 0; message < kBulkyMessages; ++message) platform.publish("/iot/input/" + kBusyGateway, bulky);

  const auto stalled = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration slowest{};
  size_t commands = 0;
  while (std::chrono::steady_clock::now() - stalled < kStall) {
    const auto sent = std::chrono::steady_clock::now();
    platform.publish("/iot/input/" + kBusyGateway, SwitchCommand(1, 1));
    ++commands;
    ASSERT_EQ(gateway.peer().waitForCount(Frame(kBusyGateway, kBreakerOnFrame), commands, 5s).size(), commands)
        << "command " << commands << " sent no frame";
    slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
    std::this_thread::sleep_until(sent + kCommandEvery);
  }
  EXPECT_EQ(platform.receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOnline)).size(), 1u);
  EXPECT_TRUE(platform.receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOffline)).empty())
      << "the broker published the will";
  EXPECT_EQ(bed.broker().log().find("exceeded timeout"), std::string::npos) << "the keep-alive was lost";

  // The pipe is read again: what waited comes, then the report.
  const std::string reportStart = "level=warning msg=\"log output stalled, dropped ";
  std::string output;
  // Read up to the end of a line, so that the last line read is whole.
  ASSERT_TRUE(WaitUntil(
      [&] {
        output += Available(reader);
        return output.find(reportStart) != std::string::npos && output.back() == '\n';
      },
      30s));
  ::close(reader);
  ::unlink(pipePath.c_str());

  // Every line whole (the pattern reads only its start: logged bodies are 100 KB long), one report.
  const std::string timeField = R"(time="[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" level=[a-z]+ msg=.*)";
  std::istringstream lines(output);
  int reports = 0;
  long dropped = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line.substr(0, 60), ::testing::MatchesRegex(timeField)) << "a line cut: " << line.substr(0, 200);
    if (const size_t at = line.find(reportStart); at != std::string::npos) {
      ++reports;
      dropped = std::stol(line.substr(at + reportStart.size()));
      EXPECT_EQ(line.substr(line.size() - 7), " lines\"") << line;
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_GT(dropped, 0);
  std::printf("[ stalled  ] %zu commands in %lld s, slowest frame %lld ms; %ld log lines dropped\n", commands,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStall).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()), dropped);
}

}  // namespace
}  // namespace faults
