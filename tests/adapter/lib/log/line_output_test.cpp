#include "adapter/lib/log/line_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/log/standard_error.h"
#include "support/test_loop.h"

namespace alog = adapter::log;
using namespace std::chrono_literals;

namespace {

// A pipe of the test's own, both ends non-blocking, as small as the kernel
// allows so that it fills at once.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    reader = ends[0];
    writer = ends[1];
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    ::close(reader);
    ::close(writer);
  }
  // Everything the pipe holds now.
  std::string take() const {
    std::string taken;
    char block[65536];
    for (ssize_t n; (n = ::read(reader, block, sizeof block)) > 0;) taken.append(block, static_cast<size_t>(n));
    return taken;
  }
  int reader = -1;
  int writer = -1;
};

std::string Line(int number) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(99, '.');
  return line + "\n";
}

std::string Report(uint64_t dropped) { return "dropped " + std::to_string(dropped) + "\n"; }

// What the reader gets while it reads everything until nothing waits.
std::string Drain(const Pipe& pipe, alog::LineOutput& output) {
  std::string taken;
  for (bool more = true; more;) {
    taken += pipe.take();
    more = output.writeSome();
  }
  return taken + pipe.take();
}

TEST(LineOutput, LinesBeyondTheBufferAreDroppedWholeAndOneLineReportsThemOnceWritingResumes) {
  Pipe pipe;
  alog::LineOutput output(pipe.writer, false, alog::kPendingOutputBytes, Report);
  std::string kept;
  int number = 0;
  for (; output.droppedTotal() == 0; ++number) {
    const std::string line = Line(number);
    output.write(line);
    if (output.droppedTotal() == 0) kept += line;
  }
  EXPECT_LE(output.pendingBytes(), alog::kPendingOutputBytes);
  EXPECT_GT(output.pendingBytes() + 100, alog::kPendingOutputBytes);
  for (int more = 0; more < 9; ++more) output.write(Line(number++));
  EXPECT_EQ(output.droppedTotal(), 10u);

  const std::string taken = Drain(pipe, output);
  ASSERT_EQ(taken.size(), kept.size() + Report(10).size());
  EXPECT_TRUE(taken == kept + Report(10)) << "the lines kept, whole and in order, then the report";
  // Writing has resumed: the next line goes out at once, the count is kept.
  output.write(Line(number));
  EXPECT_EQ(pipe.take(), Line(number));
  EXPECT_FALSE(output.pending());
  EXPECT_EQ(output.droppedTotal(), 10u);
}

TEST(LineOutput, AfterADroppedLineEveryLineIsDroppedUntilTheDescriptorTakesBytesAgain) {
  Pipe pipe;
  const size_t capacity = 10000;
  alog::LineOutput output(pipe.writer, false, capacity, Report);
  std::string kept;
  for (int number = 0; output.pendingBytes() + 200 <= capacity; ++number) {
    output.write(Line(number));
    kept += Line(number);
  }
  // Built in place: g++ 12 at -O1 with ThreadSanitizer takes the move out of
  // `std::string(n, c) + "\n"` for an overrun (-Warray-bounds).
  std::string tooLong(300, 'x');
  tooLong += '\n';
  output.write(tooLong);    // no room for it
  output.write("short\n");  // room for it, but it would come before the report
  output.writeSome();       // the reader took nothing
  output.write("short\n");
  EXPECT_EQ(output.droppedTotal(), 3u);
  EXPECT_TRUE(Drain(pipe, output) == kept + Report(3));
}

TEST(LineOutput, ALineLongerThanTheBufferGoesOutWholeWhenNothingWaits) {
  Pipe pipe;
  alog::LineOutput output(pipe.writer, false, 64, Report);
  std::string longLine(20000, 'x');  // in place, as above
  longLine += '\n';
  EXPECT_TRUE(output.write(longLine));
  EXPECT_TRUE(output.write(Line(1)));  // beside it, no room
  EXPECT_EQ(output.droppedTotal(), 1u);
  EXPECT_EQ(Drain(pipe, output), longLine + Report(1));
}

TEST(LineOutput, FlushWritesWhatWaitsAsTheReaderTakesItAndGivesUpAfterItsTime) {
  Pipe pipe;
  alog::LineOutput output(pipe.writer, false, alog::kPendingOutputBytes, Report);
  std::string written;
  for (int number = 0; number < 1000; ++number) {
    written += Line(number);
    output.write(Line(number));
  }
  output.flush(20ms);  // nobody reads
  EXPECT_TRUE(output.pending());

  // A reader that takes what is there each time the pipe holds something.
  std::string taken;
  std::thread reader([&] {
    while (taken.size() < written.size()) {
      pollfd readable{pipe.reader, POLLIN, 0};
      if (::poll(&readable, 1, 30'000) != 1) break;
      taken += pipe.take();
    }
  });
  output.flush(30s);
  EXPECT_FALSE(output.pending());
  reader.join();
  EXPECT_TRUE(taken == written);
}

TEST(LineOutput, AReaderThatIsGoneTakesTheLinesAsABlockingWriteWouldLoseThem) {
  Pipe pipe;
  ::close(pipe.reader);
  pipe.reader = ::open("/dev/null", O_RDONLY);
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  alog::LineOutput output(pipe.writer, false, alog::kPendingOutputBytes, Report);
  EXPECT_FALSE(output.write(Line(1)));
  EXPECT_EQ(output.droppedTotal(), 0u);
  ::signal(SIGPIPE, previous);
}

// Standard error a pipe the test reads only after the lines were logged: the
// loop writes what waited as the pipe takes it. In a child process, as it
// changes the process's standard error for good.
int LogThroughTheLoopIntoAStalledPipe() {
  Pipe pipe;
  ::dup2(pipe.writer, STDERR_FILENO);
  testing_support::TestLoop loop;
  alog::WriteStandardErrorOn(loop.executor());
  alog::SetLevel(alog::Level::Warn);
  constexpr int kLines = 300;  // about 30 KB for a pipe of 4 KB
  for (int number = 0; number < kLines; ++number) alog::Warnf("%s", Line(number).substr(0, 98));
  // The test reads between the loop's turns; the loop writes as the pipe
  // takes bytes again.
  std::string taken;
  const bool all = loop.runUntil(
      [&] {
        taken += pipe.take();
        return taken.find("line " + std::to_string(kLines - 1) + " ") != std::string::npos;
      },
      30s);
  if (!all) return 2;
  for (int number = 0; number < kLines; ++number) {
    if (taken.find("msg=\"line " + std::to_string(number) + " ") == std::string::npos) return 3;
  }
  return alog::DroppedLines() == 0 ? 0 : 4;
}

TEST(StandardErrorDeathTest, TheLoopWritesTheLinesThatWaitedOnceTheReaderTakesThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(LogThroughTheLoopIntoAStalledPipe()), testing::ExitedWithCode(0), "");
}

}  // namespace
