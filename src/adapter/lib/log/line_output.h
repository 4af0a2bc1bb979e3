// Whole lines to a descriptor that must never block its writer: what the
// descriptor does not take at once waits in a bounded buffer and is written as
// the descriptor takes it. A line beyond the buffer is dropped whole and
// counted, and so is every later line until the descriptor takes bytes
// again; then one report line says how many were dropped, where they would
// have been.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace adapter::log {

// About 20 s of the warn-level lines of a 1,000-gateway fleet (about 200 KB/s):
// a stalled journald or a paused pager costs the lines of a longer stall only.
inline constexpr size_t kPendingOutputBytes = 4 * 1024 * 1024;

class LineOutput {
 public:
  // The report line (with its line break) for `dropped` lines; empty for none.
  using DropReport = std::function<std::string(uint64_t dropped)>;

  // `fd` must not block: opened with O_NONBLOCK, or a socket (`socket`), which
  // is written with MSG_DONTWAIT. The caller keeps it open.
  LineOutput(int fd, bool socket, size_t capacity, DropReport report);

  // Writes `line` (with its line break) now if nothing waits before it, and
  // keeps what the descriptor did not take. A line is taken whole when it fits
  // beside what waits, or when nothing waits (a line longer than the buffer
  // still goes out whole), unless lines are being dropped. True when bytes
  // wait.
  bool write(std::string_view line);
  // Writes what the descriptor takes now; true when bytes still wait.
  bool writeSome();
  // Writes what waits, waiting for the descriptor at most `timeout`.
  void flush(std::chrono::milliseconds timeout);

  bool pending() const { return head_ < buffer_.size(); }
  size_t pendingBytes() const { return buffer_.size() - head_; }
  // Lines dropped since the start.
  uint64_t droppedTotal() const { return droppedTotal_; }
  int fd() const { return fd_; }

 private:
  bool fits(size_t bytes) const { return !pending() || pendingBytes() + bytes <= capacity_; }
  // Writes or appends the report of the dropped lines, when it fits.
  void reportDrops();
  // Writes from `data` what the descriptor takes; the count taken. A
  // descriptor that fails (closed, no reader) takes everything: the lines are
  // lost, as a blocking write would lose them.
  size_t writeNow(std::string_view data);
  void append(std::string_view data);

  const int fd_;
  const bool socket_;
  const size_t capacity_;
  const DropReport report_;
  std::string buffer_;
  size_t head_ = 0;       // bytes of buffer_ already written
  uint64_t dropped_ = 0;  // since the last report
  uint64_t droppedTotal_ = 0;
};

}  // namespace adapter::log
