// Server-Sent Events: responses that stay open and carry the events the
// program publishes to every client of the stream. Each client has a bounded
// backlog; one that does not read fast enough to keep within it is
// disconnected (a browser's EventSource reconnects by itself), so a slow
// client never makes the program hold more, nor wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/lib/runtime/task.h"

namespace adapter::http {

class Peer;

// One event in the stream's format: "event: NAME", a "data: " line per line
// of `data`, a blank line.
std::string FormatEvent(std::string_view name, std::string_view data);

// Live clients of one stream; one more is refused (503).
constexpr size_t kMaxStreamClients = 8;
// Per client, besides its greeting.
constexpr size_t kStreamBacklogBytes = 1 << 20;
// A write that takes nothing for this long ends the client.
constexpr auto kStreamStall = std::chrono::seconds(5);
// A comment when nothing was sent for this long, so that an idle stream (and
// a tunnel it runs through) stays open.
constexpr auto kHeartbeat = std::chrono::seconds(15);

class EventStream {
 public:
  // `greeting` gives what a new client gets first (formatted events): the
  // state that later events change.
  explicit EventStream(std::function<std::string()> greeting);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues one event for every client; never waits.
  void publish(std::string_view name, std::string_view data);
  size_t clients() const { return clients_.size(); }
  bool full() const { return clients_.size() >= kMaxStreamClients; }

  // Serves `peer` as a client until it goes or is disconnected.
  runtime::Task<> serve(std::shared_ptr<Peer> peer);
  // Disconnects every client.
  void closeAll();

 private:
  struct Client;
  void drop(Client& client);

  const std::function<std::string()> greeting_;
  std::list<std::shared_ptr<Client>> clients_;
};

}  // namespace adapter::http
