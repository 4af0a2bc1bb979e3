/*
 * Keeps one client's MQTT connection to a broker: connect dials and sends CONNECT, and a lost
 * connection is made again with a doubling delay. Each network attempt is a Link shared by
 * readLoop, keepAliveLoop and the write callbacks; link_ points at the current one, and an ended
 * Link is never reused, so every handler checks link->ended after it resumes. Outgoing packets
 * queue in the session's outbox, and flushSoon gathers them into one write posted to the loop,
 * with at most one write in flight per link. Publishes stay in store_ until their PUBACK and are
 * queued again by establish; completions_ wakes callers awaiting an answer, and roomMade_ wakes
 * those waiting for outbox space or a free id.
 */
#include "adapter/lib/mqtt/connection.h"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/runtime/current_failure.h"

namespace adapter::mqtt {
namespace {

using codec::PacketType;
using runtime::Clock;

// The outcome failAll gives every waiting operation when an established link ends.
const Error kConnectionLost{"connection lost"};

// The largest payload a PUBLISH can carry beside its topic and packet id.
size_t MaxPayload(const std::string& topic) { return codec::kMaxRemainingLength - 2 - topic.size() - 2; }

// An orderly close by the peer gets a text of its own; any other code uses the system's message.
Error SocketError(const asio::error_code& failed) {
  if (failed == asio::error::eof) return Error("connection closed by the broker");
  return Error(failed.message());
}

}  // namespace

// One network connection to the broker, from the dial on. The coroutines
// that read it and keep it alive hold it; once ended it is never used again.
struct Connection::Link {
  // The socket and the keep-alive timer run on the loop's executor.
  explicit Link(runtime::Executor loop) : socket(loop), keepAliveTimer(loop) {}

  BrokerSocket socket;
  std::optional<Session> session;
  runtime::Timer keepAliveTimer;
  runtime::Wakeup changed;  // dialled, answered, or ended
  // Set by async_connect's handler: an empty code on success, the failure otherwise; unset while
  // the dial is pending.
  std::optional<asio::error_code> dialled;
  // The CONNACK return code once it has come; 0 means accepted.
  std::optional<uint8_t> connack;
  // The cause, set once by end; after that the link is only closed, never written.
  std::optional<Error> ended;
  // A flush is already queued on the loop, so further flushSoon calls in this turn post nothing
  // more.
  bool flushPosted = false;
  // An async_write_some is in flight; a second one could send the same outbox bytes twice.
  bool writing = false;
};

// Returns a shared_ptr because coroutines and handlers keep the Connection alive through
// shared_from_this.
std::pair<std::shared_ptr<Connection>, Error> Connection::Create(runtime::Executor loop, const ClientOptions& options,
                                                                 ConnectionEvents events) {
  if (options.clientId.empty()) return {nullptr, Error("a client id is needed")};
  std::shared_ptr<Connection> connection(new Connection(std::move(loop), options, std::move(events)));
  return {connection, Error()};
}

Connection::Connection(runtime::Executor loop, const ClientOptions& options, ConnectionEvents events)
    : loop_(std::move(loop)),
      options_(options),
      events_(std::move(events)),
      protocolLevel_(options.protocolLevel),
      reconnectTimer_(loop_) {}

Connection::~Connection() {
  if (link_) {
    asio::error_code ignored;
    link_->socket.close(ignored);
  }
}

// self keeps the Connection alive across the awaits. A failed first attempt marks it stopped and
// returns the cause.
runtime::Task<Error> Connection::connect() {
  const auto self = shared_from_this();
  auto [link, failed] = co_await attempt();
  if (!link) {
    stop();
    co_return failed;
  }
  establish(link);
  co_return Error();
}

// Retries once, at level 3.1, only when a 3.1.1 CONNECT was refused with return code 1;
// protocolLevel_ then stays at 3.1 because attemptOnce reads it for every later CONNECT.
runtime::Task<std::pair<Connection::LinkPtr, Error>> Connection::attempt() {
  auto [link, failed] = co_await attemptOnce();
  if (!link && refusedOlderProtocolWanted_) {
    // A broker of MQTT 3.1 only: this attempt, and every later one, in 3.1.
    protocolLevel_ = codec::kProtocolLevel31;
    auto older = co_await attemptOnce();
    co_return older;
  }
  co_return std::pair{link, failed};
}

// A fresh Link for each attempt, set as link_ before the dial so that stop() can end it while it
// is dialling.
runtime::Task<std::pair<Connection::LinkPtr, Error>> Connection::attemptOnce() {
  refusedOlderProtocolWanted_ = false;
  auto link = std::make_shared<Link>(loop_);
  // The session's callbacks are bound to this Link, so answers arriving on an old link update that
  // link and not the current one.
  link->session.emplace(sessionEvents(link.get()), kMaxInboundBody);
  link_ = link;
  if (Error failed = co_await dial(link)) {
    end(link, failed);
    co_return std::pair{nullptr, failed};
  }
  std::string connect;
  codec::EncodeConnect(connect, connectPacket());
  // CONNECT is queued before the reader starts; flushSoon posts the write.
  link->session->send(std::move(connect));
  runtime::Spawn(loop_, readLoop(link));
  flushSoon(link);

  // One deadline for the whole handshake: a wake that sets nothing loops again, and a time-out
  // ends the link, which sets ended and leaves the loop.
  const auto deadline = Clock::now() + kConnectTimeout;
  while (!link->connack && !link->ended) {
    const bool changed = co_await link->changed.waitUntil(deadline);
    if (!changed) end(link, Error("connect timed out"));
  }
  if (link->connack && *link->connack == 0 && !link->ended) co_return std::pair{link, Error()};
  Error failure = link->connack ? Error(codec::ConnectReturnText(*link->connack)) : *link->ended;
  // Set only for code 1 at level 4, so a refusal at level 3 does not cause another fallback.
  refusedOlderProtocolWanted_ =
      link->connack == static_cast<uint8_t>(codec::ConnectReturn::unacceptableProtocolVersion) &&
      protocolLevel_ == codec::kProtocolLevel311;
  end(link, failure);
  co_return std::pair{nullptr, failure};
}

runtime::Task<Error> Connection::dial(const LinkPtr& link) {
  auto [endpoint, unusable] = BrokerEndpoint(options_.host, options_.port);
  if (unusable) co_return unusable;
  asio::error_code failed;
  link->socket.open(endpoint.protocol(), failed);
  if (failed) co_return SocketError(failed);
  // Small packets go out at once: a frame must not wait for the acknowledgement of the one before.
  if (IsTcp(endpoint) && options_.tcpNoDelay) link->socket.set_option(asio::ip::tcp::no_delay(true), failed);
  // The handler holds the Link, so it stays valid even if the attempt has already given up on it.
  link->socket.async_connect(endpoint, [link](const asio::error_code& outcome) {
    link->dialled = outcome;
    link->changed.notify();
  });
  const auto deadline = Clock::now() + kDialTimeout;
  while (!link->dialled && !link->ended) {
    const bool changed = co_await link->changed.waitUntil(deadline);
    // The caller ends the link, and closing the socket completes the pending async_connect.
    if (!changed) co_return Error("dial timed out");
  }
  if (link->ended) co_return *link->ended;  // stopped meanwhile
  if (*link->dialled) co_return SocketError(*link->dialled);
  co_return Error();
}

// A password is sent only with a user name; the will always uses QoS 1.
codec::Connect Connection::connectPacket() const {
  codec::Connect connect;
  connect.protocolLevel = protocolLevel_;
  connect.clientId = options_.clientId;
  connect.cleanSession = options_.cleanSession;
  connect.keepAliveSeconds = static_cast<uint16_t>(kKeepAlive.count());
  if (options_.will)
    connect.will = codec::Will{options_.will->Topic, options_.will->Body, kQoS1, options_.will->Retained};
  if (!options_.userName.empty()) {
    connect.userName = options_.userName;
    connect.password = options_.password;
  }
  return connect;
}

// Resets the back-off. Stored publishes are queued before anything new, and the outbox keeps that
// order on the wire.
void Connection::establish(const LinkPtr& link) {
  up_ = true;
  nextReconnectDelay_ = kReconnectDelayMin;
  // What the last connection left unacknowledged goes first, in order.
  for (PacketBytes& packet : store_.sendAgain()) link->session->send(std::move(packet));
  flushSoon(link);
  runtime::Spawn(loop_, keepAliveLoop(link));
  post(events_.connected);
}

// Waits the current delay, then doubles it up to kReconnectDelayMax: with d, the next waits are
// 2d, 4d and so on, until establish resets it. stopped_ is checked after the wait and after the
// attempt because stop() cancels the timer and may end the attempt.
runtime::Task<> Connection::reconnect() {
  const auto self = shared_from_this();
  for (;;) {
    const auto delay = nextReconnectDelay_;
    nextReconnectDelay_ = std::min<std::chrono::milliseconds>(delay * 2, kReconnectDelayMax);
    reconnectTimer_.expiresAfter(delay);
    asio::error_code cancelled;
    co_await reconnectTimer_.asyncWait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (stopped_) co_return;
    auto [link, failed] = co_await attempt();
    if (stopped_) co_return;
    if (link) {
      establish(link);
      co_return;
    }
    // Mended: docs/compatibility.md#mended
    // Every failed attempt says why: a broker that is down, a host out of
    // descriptors and a wrong password look alike otherwise.
    log::Warnf("client :%s reconnection failed: %s, next attempt in %s", clientId(), failed.text(),
               DurationText(nextReconnectDelay_));
  }
}

// ended is checked before the error: end closes the socket, and the read that fails because of it
// must not end the link a second time.
runtime::Task<> Connection::readLoop(LinkPtr link) {
  const auto self = shared_from_this();
  for (;;) {
    const std::span<char> space = link->session->readSpace();
    asio::error_code failed;
    const size_t count = co_await link->socket.async_read_some(asio::buffer(space.data(), space.size()),
                                                               asio::redirect_error(asio::use_awaitable, failed));
    if (link->ended) co_return;
    if (failed) co_return end(link, SocketError(failed));
    if (Error broken = link->session->received(count)) {
      log::Errorf("client :%s protocol error: %s, connection ended", clientId(), broken.text());
      co_return end(link, Error("protocol error: " + broken.text()));
    }
    // Handling the bytes may queue replies such as acknowledgements.
    if (!link->session->outbox().empty()) flushSoon(link);
  }
}

// The timer is set to the session's due time each round; end cancels it, and the ended check then
// ends the loop.
runtime::Task<> Connection::keepAliveLoop(LinkPtr link) {
  const auto self = shared_from_this();
  for (;;) {
    link->keepAliveTimer.expiresAt(link->session->keepAliveDue());
    asio::error_code cancelled;
    co_await link->keepAliveTimer.asyncWait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (link->ended) co_return;
    switch (link->session->checkKeepAlive(Clock::now())) {
      case Session::KeepAlive::unanswered:
        co_return end(link, Error("no answer to PINGREQ within " + DurationText(kPingTimeout)));
      case Session::KeepAlive::pinged:
        flushSoon(link);
        break;
      case Session::KeepAlive::quiet:
        break;
    }
  }
}

// Skipped while a write is in flight, since wrote calls flush when it finishes.
void Connection::flushSoon(const LinkPtr& link) {
  if (link->flushPosted || link->writing || link->ended) return;
  link->flushPosted = true;
  // After whatever else this turn of the loop queues: one write for all of it.
  asio::post(loop_, [self = shared_from_this(), link] {
    link->flushPosted = false;
    self->flush(link);
  });
}

// async_write_some may send only part of the outbox; wrote consumes that count and writes again
// until the outbox is empty.
void Connection::flush(const LinkPtr& link) {
  if (link->writing || link->ended || link->session->outbox().empty()) return;
  link->writing = true;
  link->socket.async_write_some(link->session->outbox().buffers(),
                                [self = shared_from_this(), link](const asio::error_code& failed, size_t count) {
                                  runtime::Guard("mqtt socket write", [&] { self->wrote(link, failed, count); });
                                });
}

void Connection::wrote(const LinkPtr& link, const asio::error_code& failed, size_t count) {
  link->writing = false;
  if (link->ended) return;
  if (failed) return end(link, SocketError(failed));
  Outbox& outbox = link->session->outbox();
  outbox.consume(count);
  // Only the current link's waiters read link_'s outbox.
  if (count > 0 && link == link_) roomMade_.notify();
  flush(link);
}

// Ends a link once. An old link is only closed; for the current one, the loss is handled only if
// it was established and not stopped, so a failed attempt leaves retrying to reconnect.
void Connection::end(const LinkPtr& link, const Error& cause) {
  if (link->ended) return;
  link->ended = cause;
  asio::error_code ignored;
  link->socket.close(ignored);  // what waits on it ends
  link->keepAliveTimer.cancel();
  link->changed.notify();
  if (link != link_) return;
  lastHeard_ = link->session->lastReceived();
  link_.reset();
  if (!std::exchange(up_, false) || stopped_) return;
  // Mended: docs/compatibility.md#mended (the cause, before the kept lines)
  log::Warnf("client :%s lost its connection: %s", clientId(), cause.text());
  // Answers still awaited can no longer come; the publishes among them are
  // sent again on the next connection.
  completions_.failAll(kConnectionLost);
  // Ids of answers that can no longer come are released; roomMade_ then lets waitForRoom see up_
  // false and return lost.
  store_.releaseIdsOfAnswersLost();
  roomMade_.notify();
  post(events_.lost);
  runtime::Spawn(loop_, reconnect());
}

void Connection::stop() {
  stopped_ = true;
  reconnectTimer_.cancel();
  if (link_) end(link_, Error("stopped"));
}

// The connack callback holds a raw Link pointer; the session it is given to lives inside that
// Link.
SessionEvents Connection::sessionEvents(Link* link) {
  SessionEvents events;
  events.connack = [link](uint8_t code) {
    link->connack = code;
    link->changed.notify();
  };
  events.message = [this](const InboundView& message) {
    // A receiver's failure costs its message, not the connection.
    runtime::Guard("mqtt message handler", [&] { events_.message(clientId(), message); });
  };
  // Mended: docs/compatibility.md#mended (passed over and acknowledged)
  events.oversized = [](const OversizedPublish& message) {
    log::Warnf("msg of topic:%s is too large, %d bytes (at most %d), drop it", message.topic, message.bodySize,
               kMaxInboundBody);
  };
  events.answered = [this](PacketType answer, uint16_t id, const codec::Suback* granted) {
    answered(answer, id, granted);
  };
  return events;
}

// A PUBACK settles a stored publish; any other answer settles a subscribe or unsubscribe id,
// unless that id belongs to a publish.
void Connection::answered(PacketType answer, uint16_t id, const codec::Suback* granted) {
  if (answer == PacketType::puback) {
    // An id the broker made up, or one answered twice, changes nothing.
    if (!store_.acknowledge(id)) return;
    roomMade_.notify();
    completions_.complete(id, Error());
    return;
  }
  if (store_.holdsPublish(id)) return;
  store_.releaseId(id);
  // subscribe sends one filter per SUBSCRIBE, so the first code is the only one.
  const bool refused = granted != nullptr && granted->returnCodes.front() == codec::kSubscriptionFailure;
  completions_.complete(id, refused ? Error("subscription refused by the broker") : Error());
}

runtime::Task<Error> Connection::subscribe(const std::string& filter, int qos) {
  if (!codec::ValidFilter(filter)) co_return Error("invalid subscription filter");
  if (qos < 0 || qos > 2) co_return Error("invalid QoS " + std::to_string(qos));
  // A named function rather than a lambda in the co_await: g++ 12 warns of a
  // lambda kept in a coroutine's frame (-Wsubobject-linkage).
  const std::function<Error(int*)> start = [&](int* mid) {
    // up_ is checked inside start, at the moment of sending, because send needs link_.
    if (!up_) return Error("not connected");
    const auto id = store_.takeId();
    if (!id) return Error("no message id free");
    *mid = *id;
    codec::Subscribe subscribe{*id, {codec::Subscription{filter, static_cast<uint8_t>(qos)}}};
    std::string packet;
    codec::EncodeSubscribe(packet, subscribe);
    send(std::move(packet));
    return Error();
  };
  Error outcome = co_await completions_.await(start);
  co_return outcome;
}

runtime::Task<Error> Connection::publishAndWait(const Message& message) {
  const std::function<Error(int*)> start = [&](int* mid) { return publish(message, mid); };
  Error outcome = co_await completions_.await(start);
  co_return outcome;
}

Error Connection::publish(const Message& message) {
  int id = 0;
  return publish(message, &id);
}

// Checks come before taking an id, so a rejected message uses none. For topic "a/b" the payload
// limit is 268435455 - 2 - 3 - 2 = 268435448 bytes.
Error Connection::publish(const Message& message, int* id) {
  if (stopped_) return Error("the connection is stopped");
  if (!codec::ValidTopicName(message.Topic)) return Error("invalid topic name");
  if (message.Body.size() > MaxPayload(message.Topic)) return Error("message too large");
  const auto taken = store_.takeId();
  if (!taken) return Error("no message id free");
  *id = *taken;
  std::string packet;
  codec::EncodePublish(packet, codec::PublishView{message.Topic, message.Body, kQoS1, message.Retained, false, *taken});
  auto bytes = std::make_shared<const std::string>(std::move(packet));
  // Kept while the connection is being made again, and sent then.
  store_.keep(*taken, bytes, up_);
  // When down, the kept bytes are sent by establish on the next connection.
  if (up_) send(std::move(bytes));
  return Error();
}

// Requires link_; callers check up_ first.
void Connection::send(PacketBytes packet) {
  link_->session->send(std::move(packet));
  flushSoon(link_);
}

void Connection::send(std::string packet) {
  link_->session->send(std::move(packet));
  flushSoon(link_);
}

// Room means connected, an outbox under its limit and a free id.
bool Connection::canTake() const { return up_ && link_->session->outbox().bytes() < kOutboxLimit && store_.idFree(); }

// With the outbox under its limit, only a free id is missing, and the wait has no deadline. A full
// outbox is stalled once kWriteTimeout passes after the later of the start and the last write
// progress: began at 0, progress at 2 and a 5 s limit give 7.
runtime::Task<Connection::Room> Connection::waitForRoom() {
  // Each publish gets the whole time-out: one that comes after another has
  // failed waits its own five seconds, not what is left of the other's.
  const auto began = Clock::now();
  for (;;) {
    if (canTake()) co_return Room::available;
    if (!up_) co_return Room::lost;
    const Outbox& outbox = link_->session->outbox();
    if (outbox.bytes() < kOutboxLimit) {
      // Every id waits for an acknowledgement: a slow broker, not a stuck socket.
      co_await roomMade_.wait();
      continue;
    }
    const auto stalledAt = std::max(began, outbox.lastProgress()) + kWriteTimeout;
    if (Clock::now() >= stalledAt) co_return Room::stalled;
    co_await roomMade_.waitUntil(stalledAt);
  }
}

// Falls back to the time recorded when the last link ended.
Clock::time_point Connection::lastHeard() const { return link_ ? link_->session->lastReceived() : lastHeard_; }

// The event runs on a later turn of the loop, with self alive and its failure caught.
void Connection::post(std::function<void(const std::string&)> event) {
  asio::post(loop_, [self = shared_from_this(), event = std::move(event)] {
    runtime::Guard("mqtt connection event handler", [&] { event(self->clientId()); });
  });
}

}  // namespace adapter::mqtt
