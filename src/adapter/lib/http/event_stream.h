// Server-Sent Events: responses that stay open and carry the events the
// program publishes to every client of the stream. Each client has a bounded
// backlog; one that does not read fast enough to keep within it is
// disconnected (a browser's EventSource reconnects by itself), so a slow
// client never makes the program hold more, nor wait.
#pragma once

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

class EventStream {
 public:
  struct Limits {
    size_t maxClients = 8;
    size_t backlogBytes = 1 << 20;  // per client, besides its greeting
    runtime::Clock::duration stall = std::chrono::seconds(5);       // a write that takes nothing for this long ends it
    runtime::Clock::duration heartbeat = std::chrono::seconds(15);  // a comment when nothing was sent for this long
  };
  // `greeting` gives what a new client gets first (formatted events): the
  // state that later events change.
  EventStream(Limits limits, std::function<std::string()> greeting);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues one event for every client; never waits.
  void publish(std::string_view name, std::string_view data);
  size_t clients() const { return clients_.size(); }
  bool full() const { return clients_.size() >= limits_.maxClients; }

  // Serves `peer` as a client until it goes or is disconnected.
  runtime::Task<> serve(std::shared_ptr<Peer> peer);
  // Disconnects every client.
  void closeAll();

 private:
  struct Client;
  void drop(Client& client);

  const Limits limits_;
  const std::function<std::string()> greeting_;
  std::list<std::shared_ptr<Client>> clients_;
};

}  // namespace adapter::http
