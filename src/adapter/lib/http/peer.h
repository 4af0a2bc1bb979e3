// One accepted connection of the server: its socket and a deadline by which
// it must make progress. A watchdog coroutine closes the socket when the
// deadline passes, which ends whatever read or write waits on it; so nothing
// a client does or fails to do keeps a coroutine suspended for longer.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::http {

class Peer {
 public:
  explicit Peer(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Closes the socket once `deadline` has passed; until close().
  static runtime::Task<> Watch(std::shared_ptr<Peer> peer);

  void expireAt(runtime::Clock::time_point deadline);
  void noDeadline() { expireAt(runtime::Clock::time_point::max()); }

  // Appends what arrives to `received`; false when the connection ended.
  runtime::Task<bool> readSome(std::string& received);
  // Writes all of `parts` in order (kept alive by the caller), in as few
  // calls as the socket allows; each write that takes some of it gives the
  // client `stall` more, up to `finishBy`. False when the connection ended.
  runtime::Task<bool> write(std::vector<std::string_view> parts, runtime::Clock::duration stall,
                            runtime::Clock::time_point finishBy = runtime::Clock::time_point::max());
  runtime::Task<bool> write(std::string_view bytes, runtime::Clock::duration stall) {
    return write(std::vector<std::string_view>{bytes}, stall);
  }
  // Sends nothing more, reads and drops what the client still sends for a
  // moment (so that it reads the last response rather than a reset), closes.
  runtime::Task<> closeGently();
  void close();

  bool open() const { return open_; }

  // Since when the connection holds a place without using it (an unfinished
  // request head, a stream it does not read): the longest such is the one
  // closed to make room. time_point::max() while it is being served.
  void heldSince(runtime::Clock::time_point since) { heldSince_ = since; }
  void inUse() { heldSince_ = runtime::Clock::time_point::max(); }
  runtime::Clock::time_point heldSince() const { return heldSince_; }

 private:
  asio::ip::tcp::socket socket_;
  bool open_ = true;
  runtime::Clock::time_point deadline_ = runtime::Clock::time_point::max();
  runtime::Clock::time_point watched_ = runtime::Clock::time_point::max();  // what the watchdog waits for
  runtime::Wakeup watchdog_;
  runtime::Clock::time_point heldSince_ = runtime::Clock::time_point::max();
};

}  // namespace adapter::http
