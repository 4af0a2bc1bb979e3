// How the adapter meets the end of its standard error's reader: SIGTERM
// while lines wait for a slow reader writes them, then ends the process by
// SIGTERM, leaving the broker to publish the will; a reader that goes away
// altogether ends nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "faults/fault_bed.h"

namespace faults {
namespace {

const std::string kLastGateway = "gw-last";

// The adapter's standard error as a named pipe the test reads only when it wants to.
class StandardErrorPipe {
 public:
  StandardErrorPipe() : path_(testing::TempDir() + "iot-end-" + std::to_string(::getpid())) {
    ::unlink(path_.c_str());
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    // Opened for reading first, so that the adapter's end opens at once.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("open " + path_);
  }
  ~StandardErrorPipe() {
    closeReader();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // What the pipe holds now; false once the writer has gone and it is empty.
  bool readAvailable(std::string& into) {
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(reader_, block, sizeof block);
      if (n > 0) {
        into.append(block, static_cast<size_t>(n));
        continue;
      }
      return n < 0;  // 0: the writer closed its end
    }
  }
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }

 private:
  std::string path_;
  int reader_ = -1;
};

FaultBed::Options WritingTo(const StandardErrorPipe& pipe) {
  FaultBed::Options options;
  options.adapterOutput = pipe.path();
  return options;
}

TEST(TerminationTest, LinesWaitingForASlowReaderAreWrittenThenSigtermEndsTheAdapter) {
  StandardErrorPipe pipe;
  FaultBed bed(WritingTo(pipe));
  bed.startAdapter();
  auto& platform = bed.platform();
  // Lines the pipe cannot hold (each body is logged whole), well within
  // what the adapter keeps for a slow reader; then a configuration, whose
  // report shows it has been handled and its lines wait behind the others.
  const std::string bulky = R"({"primative":"Bulky","pad":")" + std::string(100 * 1024, 'x') + R"("})";
  for (int message = 0; message < 8; ++message) platform.publish("/iot/input/gw-bulky", bulky);
  platform.publish("/orvex/device/report/" + kLastGateway + "/IotCfg", BreakerConfig(1, 1));
  ASSERT_TRUE(platform.waitFor(testing_support::OnTopic("/orvex/device/report/" + kLastGateway + "/IotStatus")));

  ASSERT_TRUE(bed.adapter().signal(SIGTERM));
  std::string output;
  ASSERT_TRUE(WaitUntil([&] { return !pipe.readAvailable(output); }, 20s)) << "standard error never closed";
  EXPECT_NE(output.find("接收V3消息：t:/orvex/device/report/" + kLastGateway + "/IotCfg"), std::string::npos)
      << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
  EXPECT_EQ(output.find("log output stalled"), std::string::npos) << "no line was dropped";
  ASSERT_TRUE(bed.adapter().waitExit(10s));
  const auto status = bed.adapter().endStatus();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
  EXPECT_TRUE(platform.waitFor(testing_support::OnTopicWithBody(kStateTopic, kOffline))) << "no will";
}

TEST(TerminationTest, AStandardErrorWhoseReaderWentAwayEndsNothing) {
  StandardErrorPipe pipe;
  FaultBed bed(WritingTo(pipe));
  GarbledGateway gateway(bed.broker(), kLastGateway);
  bed.startAdapter();
  pipe.closeReader();
  auto& platform = bed.platform();
  // Every message is logged: each write now finds no reader.
  platform.publish("/orvex/device/report/" + kLastGateway + "/IotCfg", BreakerConfig(1, 1));
  platform.publish("/iot/input/" + kLastGateway, SwitchCommand(1, 1));
  EXPECT_TRUE(gateway.peer().waitFor(Frame(kLastGateway, kBreakerOnFrame), 10s));
  EXPECT_TRUE(bed.adapter().running());
}

}  // namespace
}  // namespace faults
