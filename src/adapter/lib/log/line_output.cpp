#include "adapter/lib/log/line_output.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace adapter::log {

LineOutput::LineOutput(int fd, bool socket, size_t capacity, DropReport report)
    : fd_(fd), socket_(socket), capacity_(capacity), report_(std::move(report)) {}

bool LineOutput::write(std::string_view line) {
  // Once one line is dropped, so is every later one until the descriptor
  // takes bytes again and the report has gone before them.
  if (dropped_ > 0 || !fits(line.size())) {
    ++dropped_;
    ++droppedTotal_;
    return pending();
  }
  if (!pending()) line.remove_prefix(writeNow(line));
  append(line);
  return pending();
}

bool LineOutput::writeSome() {
  const size_t written = pending() ? writeNow(std::string_view(buffer_).substr(head_)) : 0;
  head_ += written;
  if (!pending()) {
    // A burst's buffer goes back to the system once it has drained.
    std::string().swap(buffer_);
    head_ = 0;
  }
  if (dropped_ > 0 && written > 0) reportDrops();
  return pending();
}

void LineOutput::flush(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (writeSome()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd writable{fd_, POLLOUT, 0};
    ::poll(&writable, 1, static_cast<int>(left.count()));
  }
}

void LineOutput::reportDrops() {
  const std::string report = report_ ? report_(dropped_) : std::string();
  if (!fits(report.size())) return;
  dropped_ = 0;
  std::string_view rest(report);
  if (!pending()) rest.remove_prefix(writeNow(rest));
  append(rest);
}

size_t LineOutput::writeNow(std::string_view data) {
  size_t written = 0;
  while (written < data.size()) {
    const char* from = data.data() + written;
    const size_t left = data.size() - written;
    const ssize_t n = socket_ ? ::send(fd_, from, left, MSG_DONTWAIT) : ::write(fd_, from, left);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return written;
    } else {
      return data.size();
    }
  }
  return written;
}

void LineOutput::append(std::string_view data) {
  if (data.empty()) return;
  // Written bytes are let go of before the buffer would have to grow.
  if (head_ > 0 && buffer_.size() + data.size() > buffer_.capacity()) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  buffer_.append(data);
}

}  // namespace adapter::log
