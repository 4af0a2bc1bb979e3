#include "adapter/lib/http/peer.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace adapter::http {
namespace {

using runtime::Clock;

constexpr size_t kReadChunk = 4096;
// A gentle close waits this long, for this many bytes at most.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;

}  // namespace

runtime::Task<> Peer::Watch(std::shared_ptr<Peer> peer) {
  while (peer->open_) {
    peer->watched_ = peer->deadline_;
    const bool woken = co_await peer->watchdog_.waitUntil(peer->watched_);
    if (!woken && peer->open_ && Clock::now() >= peer->deadline_) peer->close();
  }
}

void Peer::expireAt(Clock::time_point deadline) {
  deadline_ = deadline;
  // A later deadline is seen when the watchdog's wait ends; an earlier one
  // must cut the wait short.
  if (deadline < watched_) watchdog_.notify();
}

// g++ 12 inlines Asio's allocation of these two coroutines' frames and takes
// the frame's own operator delete for a mismatch with the ::operator new Asio
// calls underneath; both go through Asio's recycling allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
runtime::Task<bool> Peer::readSome(std::string& received) {
  std::array<char, kReadChunk> chunk;
  asio::error_code failed;
  const size_t got =
      co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, failed));
  if (failed) {
    close();
    co_return false;
  }
  received.append(chunk.data(), got);
  co_return true;
}
#pragma GCC diagnostic pop

namespace {

// Drops the first `count` bytes of `parts`.
void Consume(std::vector<std::string_view>& parts, size_t count) {
  size_t done = 0;
  while (done < parts.size() && count >= parts[done].size()) count -= parts[done++].size();
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(done));
  if (!parts.empty()) parts.front().remove_prefix(count);
}

}  // namespace

runtime::Task<bool> Peer::write(std::vector<std::string_view> parts, Clock::duration stall,
                                Clock::time_point finishBy) {
  std::erase_if(parts, [](std::string_view part) { return part.empty(); });
  std::vector<asio::const_buffer> buffers;
  while (!parts.empty() && open_) {
    expireAt(std::min(Clock::now() + stall, finishBy));
    buffers.clear();
    for (const std::string_view part : parts) buffers.emplace_back(part.data(), part.size());
    asio::error_code failed;
    const size_t sent = co_await socket_.async_write_some(buffers, asio::redirect_error(asio::use_awaitable, failed));
    if (failed) {
      close();
      co_return false;
    }
    Consume(parts, sent);
  }
  co_return open_;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // as for readSome
runtime::Task<> Peer::closeGently() {
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  expireAt(Clock::now() + kLinger);
  std::array<char, kReadChunk> chunk;
  size_t dropped = 0;
  while (open_ && dropped < kLingerBytes) {
    asio::error_code failed;
    dropped += co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, failed));
    if (failed) break;
  }
  close();
}
#pragma GCC diagnostic pop

void Peer::close() {
  if (!open_) return;
  open_ = false;
  asio::error_code ignored;
  socket_.close(ignored);
  watchdog_.notify();
}

}  // namespace adapter::http
