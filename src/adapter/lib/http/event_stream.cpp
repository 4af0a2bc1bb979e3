#include "adapter/lib/http/event_stream.h"

#include <asio/this_coro.hpp>

#include <utility>

#include "adapter/lib/http/peer.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::http {
namespace {

using runtime::Clock;

// No length: the response lasts as long as the connection. A reconnecting
// browser waits 2 s.
constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n"
    "\r\n"
    "retry: 2000\n\n";
constexpr std::string_view kHeartbeat = ":\n\n";

}  // namespace

struct EventStream::Client {
  explicit Client(std::shared_ptr<Peer> peer) : peer(std::move(peer)) {}
  std::shared_ptr<Peer> peer;
  std::string backlog;
  size_t writing = 0;  // bytes of the write in progress
  runtime::Wakeup wakeup;
};

std::string FormatEvent(std::string_view name, std::string_view data) {
  std::string text = "event: ";
  text += name;
  text += '\n';
  for (;;) {
    const size_t end = data.find('\n');
    text += "data: ";
    text += data.substr(0, end);
    text += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  text += '\n';
  return text;
}

EventStream::EventStream(Limits limits, std::function<std::string()> greeting)
    : limits_(limits), greeting_(std::move(greeting)) {}

void EventStream::publish(std::string_view name, std::string_view data) {
  if (clients_.empty()) return;
  const std::string event = FormatEvent(name, data);
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& client = **it;
    if (client.backlog.size() + client.writing + event.size() > limits_.backlogBytes) {
      drop(client);
      it = clients_.erase(it);
      continue;
    }
    client.backlog += event;
    client.wakeup.notify();
    ++it;
  }
}

void EventStream::drop(Client& client) {
  client.peer->close();
  client.wakeup.notify();
}

void EventStream::closeAll() {
  for (auto& client : clients_) drop(*client);
  clients_.clear();
}

namespace {

// Reads what the client sends (nothing, usually) only to see it go.
runtime::Task<> WatchForEnd(std::shared_ptr<Peer> peer, std::weak_ptr<void> client, runtime::Wakeup* wakeup) {
  std::string ignored;
  for (bool open = true; open; ignored.clear()) open = co_await peer->readSome(ignored);
  if (!client.expired()) wakeup->notify();
}

}  // namespace

runtime::Task<> EventStream::serve(std::shared_ptr<Peer> peer) {
  auto client = std::make_shared<Client>(peer);
  clients_.push_back(client);
  runtime::Spawn(co_await asio::this_coro::executor,
                 WatchForEnd(peer, std::shared_ptr<void>(client), &client->wakeup));
  std::string sending = std::string(kStreamHead) + greeting_();
  bool alive = co_await peer->write(sending, limits_.stall);
  while (alive) {
    if (client->backlog.empty()) {
      peer->noDeadline();
      const bool woken = co_await client->wakeup.waitUntil(Clock::now() + limits_.heartbeat);
      if (!peer->open()) break;
      if (!woken && client->backlog.empty()) client->backlog = kHeartbeat;
      continue;
    }
    sending = std::exchange(client->backlog, {});
    client->writing = sending.size();
    alive = co_await peer->write(sending, limits_.stall);
    client->writing = 0;
  }
  peer->close();
  clients_.remove(client);
}

}  // namespace adapter::http
