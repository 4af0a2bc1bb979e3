#include "adapter/lib/http/event_stream.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <deque>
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
constexpr std::string_view kHeartbeatComment = ":\n\n";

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

EventStream::EventStream(Greeting greeting)
    : makeGreeting_(std::move(greeting)), greeting_([this]() -> runtime::Task<std::string> {
        sinceGreeting_.clear();
        sinceGreetingBytes_ = 0;
        greeted_ = true;
        co_return co_await makeGreeting_();
      }) {}

void EventStream::publish(std::string_view name, std::string_view data) {
  if (clients_.empty() && !greeted_) return;
  const Page event = std::make_shared<const std::string>(FormatEvent(name, data));
  if (greeted_) {
    sinceGreeting_.push_back(event);
    sinceGreetingBytes_ += event->size();
    // Too much to give with it: the next client gets a greeting of its own
    // (those waiting for one being made get it with all that came since).
    if (sinceGreetingBytes_ > kStreamBacklogBytes) {
      if (greetingWaiters_ == 0) {
        forgetGreeting();
      } else {
        greeting_.forget();
      }
    }
  }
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
  forgetGreeting();
}

runtime::Task<std::vector<Page>> EventStream::greetingNow() {
  const Page greeting = co_await greeting_.get();
  if (!greeting) co_return std::vector<Page>{};
  std::vector<Page> pages{greeting};
  pages.insert(pages.end(), sinceGreeting_.begin(), sinceGreeting_.end());
  co_return pages;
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
  // The client joins once it has its greeting: what is published meanwhile
  // comes with the greeting, not twice.
  ++greetingWaiters_;
  std::vector<Page> sending = co_await greetingNow();
  --greetingWaiters_;
  if (!sending.empty() && peer->open()) {
    makeRoom();
    clients_.push_back(client);
  }
  sending.insert(sending.begin(), head);
  for (bool alive = sending.size() > 1 && peer->open(); alive;) {
    if (sending.empty()) {
      if (client->backlog.empty()) {
        peer->noDeadline();
        const bool woken = co_await client->wakeup.waitUntil(Clock::now() + kHeartbeat);
        if (!peer->open()) break;
        if (!woken && client->backlog.empty()) client->backlog.push_back(heartbeat);
      }
      sending = std::exchange(client->backlog, {});
      client->writing = std::exchange(client->backlogBytes, 0);
      continue;
    }
    peer->heldSince(Clock::now());
    alive = co_await peer->write(Views(sending), kStreamStall);
    peer->inUse();
    sending.clear();
    client->writing = 0;
  }
  peer->close();
  clients_.remove(client);
  // With nobody listening, the program may stop telling changes: a later
  // client must not be greeted with a state those changes left behind.
  if (clients_.empty() && greetingWaiters_ == 0) forgetGreeting();
}

void EventStream::forgetGreeting() {
  greeting_.forget();
  greeted_ = false;
  sinceGreeting_.clear();
  sinceGreetingBytes_ = 0;
}

}  // namespace adapter::http
