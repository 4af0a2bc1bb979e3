// Server-Sent Events: responses that stay open and carry the events the
// program publishes to every client of the stream. Each event is formatted
// once and shared by the clients' backlogs. Each client has a bounded
// backlog; one that does not read fast enough to keep within it is
// disconnected (a browser's EventSource reconnects by itself), so a slow
// client never makes the program hold more, nor wait. A client's greeting
// (the state that the events change) is made in parts, each once the client
// has taken the one before: however large the state, a client holds one
// part of it at a time. A client sends nothing after its request: one that
// does is disconnected.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/http/response.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::http {

class Peer;

// One event in the stream's format: "event: NAME", a "data: " line per line
// of `data`, a blank line.
std::string FormatEvent(std::string_view name, std::string_view data);

// Live clients of one stream; one more takes the place of the client that
// has read nothing for longest, else of the oldest.
constexpr size_t kMaxStreamClients = 8;
// Per client, besides the part of its greeting being written.
constexpr size_t kStreamBacklogBytes = 1 << 20;
// A write that takes nothing for this long ends the client.
constexpr auto kStreamStall = std::chrono::seconds(5);
// A comment when nothing was sent for this long, so that an idle stream (and
// a tunnel it runs through) stays open.
constexpr auto kHeartbeat = std::chrono::seconds(15);

// The next part of one client's greeting (formatted events), made when the
// client has taken the part before; empty once the greeting is whole. A
// part reads the state as it is then: the events published between two
// parts are sent between them.
using GreetingPart = std::function<std::string()>;
// Begins the greeting of a new client: what it gets first, the state that
// later events change.
using Greeting = std::function<GreetingPart()>;

class EventStream {
 public:
  // Each client gets its own greeting, then every event published once it
  // has joined.
  explicit EventStream(Greeting greeting);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues one event for every client; never waits.
  void publish(std::string_view name, std::string_view data);
  size_t clients() const { return clients_.size(); }
  bool full() const { return clients_.size() >= kMaxStreamClients; }
  // When full, disconnects the client that has taken nothing for longest
  // (else the oldest), so that a new client has a place.
  void makeRoom();

  // Serves `peer` as a client until it goes or is disconnected; call
  // makeRoom() first.
  runtime::Task<> serve(std::shared_ptr<Peer> peer);
  // Disconnects every client.
  void closeAll();

 private:
  struct Client;
  void drop(Client& client);

  const Greeting greeting_;
  std::list<std::shared_ptr<Client>> clients_;
};

}  // namespace adapter::http
