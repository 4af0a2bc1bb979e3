#include "adapter/lib/http/event_stream.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <utility>

#include "adapter/lib/http/peer.h"
#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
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
constexpr std::string_view kHeartbeatComment = ":\n\n";

// The next part of a greeting; an empty page once it is whole, nullptr when
// making it failed (it was logged).
Page NextPart(const GreetingPart& next) {
  try {
    return std::make_shared<const std::string>(next());
  } catch (...) {
    log::Errorf("http: making a stream's greeting failed: %s", runtime::CurrentFailure());
  }
  return nullptr;
}

std::vector<std::string_view> Views(const std::vector<Page>& pages) {
  std::vector<std::string_view> views;
  views.reserve(pages.size());
  for (const Page& page : pages) views.emplace_back(*page);
  return views;
}

}  // namespace

struct EventStream::Client {
  explicit Client(std::shared_ptr<Peer> peer) : peer(std::move(peer)) {}
  std::shared_ptr<Peer> peer;
  std::vector<Page> backlog;
  size_t backlogBytes = 0;
  size_t writing = 0;  // bytes of the write in progress
  Clock::time_point joined = Clock::now();
  runtime::Wakeup wakeup;

  // Moves the backlog to the end of `sending`, the next write.
  void takeBacklog(std::vector<Page>& sending) {
    sending.insert(sending.end(), backlog.begin(), backlog.end());
    backlog.clear();
    writing += std::exchange(backlogBytes, 0);
  }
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

EventStream::EventStream(Greeting greeting) : greeting_(std::move(greeting)) {}

void EventStream::publish(std::string_view name, std::string_view data) {
  if (clients_.empty()) return;
  const Page event = std::make_shared<const std::string>(FormatEvent(name, data));
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& client = **it;
    if (client.backlogBytes + client.writing + event->size() > kStreamBacklogBytes) {
      drop(client);
      it = clients_.erase(it);
      continue;
    }
    client.backlog.push_back(event);
    client.backlogBytes += event->size();
    client.wakeup.notify();
    ++it;
  }
}

void EventStream::drop(Client& client) {
  client.peer->close();
  client.wakeup.notify();
}

void EventStream::makeRoom() {
  if (!full()) return;
  // A client whose write waits has read nothing since it began; failing
  // that, the oldest gives way.
  const auto victim = std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
    if (a->peer->heldSince() != b->peer->heldSince()) return a->peer->heldSince() < b->peer->heldSince();
    return a->joined < b->joined;
  });
  drop(**victim);
  clients_.erase(victim);
}

void EventStream::closeAll() {
  for (auto& client : clients_) drop(*client);
  clients_.clear();
}

namespace {

// A client has nothing to send: the first byte it sends, or its going, ends it.
runtime::Task<> WatchForEnd(std::shared_ptr<Peer> peer, std::weak_ptr<void> client, runtime::Wakeup* wakeup) {
  std::string ignored;
  co_await peer->readSome(ignored);
  peer->close();
  if (!client.expired()) wakeup->notify();
}

}  // namespace

runtime::Task<> EventStream::serve(std::shared_ptr<Peer> peer) {
  auto client = std::make_shared<Client>(peer);
  const auto loop = co_await asio::this_coro::executor;
  runtime::Spawn(loop, WatchForEnd(peer, std::shared_ptr<void>(client), &client->wakeup));
  static const Page head = std::make_shared<const std::string>(kStreamHead);
  static const Page heartbeat = std::make_shared<const std::string>(kHeartbeatComment);
  // The client joins before its first part is made: every change after a
  // part comes after it, as an event.
  clients_.push_back(client);
  const GreetingPart nextPart = greeting_();
  bool greeting = true;  // parts of it remain
  std::vector<Page> sending{head};
  while (peer->open()) {
    if (greeting) {
      client->takeBacklog(sending);
      const Page part = NextPart(nextPart);
      if (!part) break;
      greeting = !part->empty();
      if (greeting) sending.push_back(part);
    }
    if (sending.empty()) {
      if (client->backlog.empty()) {
        peer->noDeadline();
        const bool woken = co_await client->wakeup.waitUntil(Clock::now() + kHeartbeat);
        if (!peer->open()) break;
        if (!woken && client->backlog.empty()) client->backlog.push_back(heartbeat);
      }
      client->takeBacklog(sending);
      continue;
    }
    peer->heldSince(Clock::now());
    const bool written = co_await peer->write(Views(sending), kStreamStall);
    peer->inUse();
    sending.clear();
    client->writing = 0;
    if (!written) break;
  }
  peer->close();
  clients_.remove(client);
}

}  // namespace adapter::http
