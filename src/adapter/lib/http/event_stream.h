// Server-Sent Events: responses that stay open and carry the events the
// program publishes to every client of the stream. Each event is formatted
// once and shared by the clients' backlogs. Each client has a bounded
// backlog; one that does not read fast enough to keep within it is
// disconnected (a browser's EventSource reconnects by itself), so a slow
// client never makes the program hold more, nor wait. A client sends nothing
// after its request: one that does is disconnected.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/http/shared_render.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::http {

class Peer;

// One event in the stream's format: "event: NAME", a "data: " line per line
// of `data`, a blank line.
std::string FormatEvent(std::string_view name, std::string_view data);

// Live clients of one stream; one more takes the place of the client that
// has read nothing for longest, else of the oldest.
constexpr size_t kMaxStreamClients = 8;
// Per client, besides its greeting.
constexpr size_t kStreamBacklogBytes = 1 << 20;
// A write that takes nothing for this long ends the client.
constexpr auto kStreamStall = std::chrono::seconds(5);
// A comment when nothing was sent for this long, so that an idle stream (and
// a tunnel it runs through) stays open.
constexpr auto kHeartbeat = std::chrono::seconds(15);

// Gives what a new client gets first (formatted events): the state that
// later events change. It may take turns of the loop.
using Greeting = std::function<runtime::Task<std::string>()>;

class EventStream {
 public:
  // Clients that come within the share interval of each other get the same
  // greeting (one render, shared) and the events published since it began.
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
  // The greeting and the events since, as the next client gets them; empty
  // when the greeting failed.
  runtime::Task<std::vector<Page>> greetingNow();
  void forgetGreeting();

  const Greeting makeGreeting_;
  SharedRender greeting_;
  std::list<std::shared_ptr<Client>> clients_;
  // The events published since the newest greeting began to be made.
  std::vector<Page> sinceGreeting_;
  size_t sinceGreetingBytes_ = 0;
  bool greeted_ = false;  // a greeting is made or being made
  size_t greetingWaiters_ = 0;  // clients waiting for their greeting
};

}  // namespace adapter::http
