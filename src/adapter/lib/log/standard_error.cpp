#include "adapter/lib/log/standard_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "adapter/lib/log/line_output.h"
#include "adapter/lib/log/log.h"

namespace adapter::log {
namespace {

// The loop's wait for standard error to take bytes again.
class LoopWriter {
 public:
  // `fd`: the loop's own duplicate of the output's descriptor.
  LoopWriter(asio::any_io_executor loop, int fd) : loop_(loop), descriptor_(loop, fd) {}
  // From any thread: bytes wait.
  void wake() {
    asio::post(loop_, [this] { arm(); });
  }

 private:
  void arm();

  asio::any_io_executor loop_;
  asio::posix::stream_descriptor descriptor_;
  bool waiting_ = false;
};

std::mutex outputMutex;
// Both set once and kept for the life of the process.
LineOutput* output = nullptr;
LoopWriter* writer = nullptr;

void LoopWriter::arm() {
  if (waiting_) return;
  waiting_ = true;
  descriptor_.async_wait(asio::posix::descriptor_base::wait_write, [this](const asio::error_code& ended) {
    waiting_ = false;
    if (ended) return;
    bool more = false;
    {
      std::lock_guard lock(outputMutex);
      more = output->writeSome();
    }
    if (more) arm();
  });
}

struct Descriptor {
  int fd;
  bool socket;
};

// A descriptor of standard error that never blocks, or none for a regular
// file. O_NONBLOCK is a flag of the open file, which standard error shares
// with the parent (a shell's terminal, a pipeline): rather than set it there,
// a pipe or terminal is opened anew, and a socket (the journal's) is written
// with MSG_DONTWAIT.
std::optional<Descriptor> NonBlockingStandardError() {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return std::nullopt;
  if (S_ISSOCK(status.st_mode)) return Descriptor{STDERR_FILENO, true};
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return std::nullopt;
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  return Descriptor{fd, false};
}

std::string DropReport(uint64_t dropped) {
  if (!Enabled(Level::Warn)) return {};
  return LineFor(Level::Warn, fmt::sprintf(kDroppedLinesText, dropped));
}

void WriteWhole(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

void FlushAtExit() { FlushStandardError(); }

}  // namespace

void WriteStandardErrorOn(asio::any_io_executor loop) {
  std::lock_guard lock(outputMutex);
  if (output != nullptr) return;
  const auto descriptor = NonBlockingStandardError();
  if (!descriptor) return;
  const int watched = ::fcntl(descriptor->fd, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return;  // then lines are written as before, at once
  output = new LineOutput(descriptor->fd, descriptor->socket, kPendingOutputBytes, DropReport);
  writer = new LoopWriter(std::move(loop), watched);
  std::atexit(FlushAtExit);
}

void WriteStandardErrorLine(std::string_view line) {
  bool wake = false;
  {
    // One whole line at a time, whichever thread logs.
    std::lock_guard lock(outputMutex);
    if (output == nullptr) return WriteWhole(line);
    const bool waited = output->pending();
    wake = output->write(line) && !waited;
  }
  if (wake) writer->wake();
}

void FlushStandardError(std::chrono::milliseconds timeout) {
  std::lock_guard lock(outputMutex);
  if (output != nullptr) output->flush(timeout);
}

uint64_t DroppedLines() {
  std::lock_guard lock(outputMutex);
  return output != nullptr ? output->droppedTotal() : 0;
}

}  // namespace adapter::log
