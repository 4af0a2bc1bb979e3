/*
 * Serves GET requests over HTTP/1.x on one listening socket, with asio coroutines. accept() takes
 * connections up to a limit drawn from the open-file limit, wraps each in a Peer with its own
 * watchdog and runs serve() on it. serve() reads heads and has answer() pick a refusal, a
 * handler's response or an event stream; it then writes the response and either reads the next
 * request or closes. State is shared by Server and by each coroutine it spawns, which holds its
 * own reference, so State outlives the Server while they run. The peers set holds the live
 * connections that the limit and makeRoom() act on.
 */
#include "adapter/lib/http/server.h"

#include <sys/resource.h>

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

#include "adapter/lib/http/host_check.h"
#include "adapter/lib/http/peer.h"
#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::http {
namespace {

using asio::ip::tcp;
using runtime::Clock;

// After a failed accept (for another cause than the descriptors) the next
// try waits this long, rather than spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

Response Refusal(int status, std::string text) { return Response::Text(status, std::move(text) + "\n"); }

bool OutOfDescriptors(const asio::error_code& failed) {
  return failed == asio::error::no_descriptors || failed == asio::error_code(ENFILE, asio::system_category());
}

size_t OpenDescriptors() {
  std::error_code failed;
  size_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end;
       it.increment(failed)) {
    ++open;
  }
  // The iterator holds one descriptor open on the directory while it lists it, so that one is not
  // counted; a listing that fails at once gives 0.
  return open > 0 ? open - 1 : 0;  // less the listing's own
}

// Connections the open-file limit leaves room for, besides what the process
// holds now and keeps for itself.
size_t ConnectionsWithinLimit() {
  rlimit files{};
  // An unreadable or unlimited soft limit leaves kMaxConnections as the only bound.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const size_t taken = OpenDescriptors() + kDescriptorsKept;
  // A soft limit of 1024 with 1000 descriptors taken (those open now plus kDescriptorsKept) leaves
  // room for 24; with more taken than the limit, the room is 0.
  const size_t room = files.rlim_cur > taken ? static_cast<size_t>(files.rlim_cur) - taken : 0;
  return std::min(kMaxConnections, room);
}

}  // namespace

struct Server::State : std::enable_shared_from_this<State> {
  State(runtime::Executor loop, WarnLine warn) : loop(loop), acceptor(loop), warn(std::move(warn)) {}

  runtime::Task<> accept();
  // Makes a place for one more connection; false when none can be made.
  bool makeRoom();
  runtime::Task<> serve(std::shared_ptr<Peer> peer);
  // The response to `head`; nullptr as the stream that serves it instead.
  runtime::Task<Response> answer(const RequestHead& head, EventStream*& stream);
  void warnLine(const std::string& line) const { warn ? warn(line) : log::Write(log::Level::Warn, line); }
  std::string paths() const;

  runtime::Executor loop;
  tcp::acceptor acceptor;
  const WarnLine warn;
  std::string name;  // the listen address's host name
  size_t limit = kMaxConnections;
  std::map<std::string, AsyncHandler> handlers;
  std::map<std::string, std::unique_ptr<EventStream>> streams;
  std::set<std::shared_ptr<Peer>> peers;
  runtime::Wakeup connectionClosed;
};

runtime::Task<> Server::State::accept() {
  // This reference keeps State alive for the loop even after the Server is destroyed; close() ends
  // the loop by closing the acceptor.
  const auto self = shared_from_this();
  bool outOfDescriptors = false;
  while (acceptor.is_open()) {
    asio::error_code failed;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, failed));
    // Closing the acceptor ends the pending accept with an error; that case stops here instead of
    // being reported as a failure.
    if (!acceptor.is_open()) co_return;
    if (OutOfDescriptors(failed)) {
      // Once per shortage: it ends when a connection is accepted again.
      if (!std::exchange(outOfDescriptors, true)) {
        warnLine("http: out of file descriptors (" + failed.message() +
                 "): accepting stops until a connection closes, retried every second");
      }
      // Waits until a connection closes or kDescriptorsPause passes, whichever comes first;
      // serve() notifies connectionClosed when a connection ends.
      co_await connectionClosed.waitUntil(Clock::now() + kDescriptorsPause);
      continue;
    }
    if (failed) {
      log::Warnf("http: accepting a connection failed: %s", failed.message());
      co_await runtime::Sleep(kAcceptPause);
      continue;
    }
    outOfDescriptors = false;
    // At the limit, the connection held longest without use is closed to make room. When every
    // connection is in use, the new socket is closed at once, with no response.
    if (peers.size() >= limit && !makeRoom()) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), failed);
    auto peer = std::make_shared<Peer>(std::move(socket));
    peers.insert(peer);
    // The watchdog runs beside serve(), so a deadline that passes during any read or write closes
    // the socket.
    runtime::Spawn(loop, Peer::Watch(peer));
    runtime::Spawn(loop, serve(peer));
  }
}

bool Server::State::makeRoom() {
  const auto longest = std::min_element(peers.begin(), peers.end(),
                                        [](const auto& a, const auto& b) { return a->heldSince() < b->heldSince(); });
  // heldSince is max() only while a connection is being served, so a smallest value of max() means
  // no connection is idle.
  if (longest == peers.end() || (*longest)->heldSince() == Clock::time_point::max()) return false;
  (*longest)->close();
  // The closed peer's serve() ends once its read fails, and then erases the peer again; that
  // second erase finds nothing.
  peers.erase(longest);
  return true;
}

runtime::Task<Response> Server::State::answer(const RequestHead& head, EventStream*& stream) {
  // An empty or absent Host field fails HostPart, so it is refused here too: an HTTP/1.0 request
  // without Host gets 421.
  if (!IsServedHost(head.host, name)) co_return Refusal(421, "this server does not serve that host");
  if (head.method != "GET") {
    Response refused = Refusal(405, "only GET is served");
    refused.headers.emplace_back("Allow", "GET");
    co_return refused;
  }
  if (head.hasBody) co_return Refusal(413, "requests with a body are refused");
  // Streams are looked up before handlers, so a path registered as both is served as a stream; the
  // empty Response returned then is not written.
  if (const auto found = streams.find(head.path); found != streams.end()) {
    stream = found->second.get();
    co_return Response{};
  }
  const auto handler = handlers.find(head.path);
  if (handler == handlers.end()) co_return Refusal(404, "not found");
  try {
    co_return co_await handler->second(head);
  } catch (...) {
    log::Errorf("http: the handler of %s failed: %s", head.path, runtime::CurrentFailure());
  }
  co_return Refusal(500, "internal error");
}

runtime::Task<> Server::State::serve(std::shared_ptr<Peer> peer) {
  const auto self = shared_from_this();
  std::string received;
  while (peer->open()) {
    // The whole head must come within the idle time, however slowly it trickles.
    peer->expireAt(Clock::now() + kIdleTimeout);
    // While waiting for a head the connection counts as held, so makeRoom() may close it; inUse()
    // below ends that once a head is read.
    peer->heldSince(Clock::now());
    ParsedHead parsed = ParseRequestHead(received, kMaxHeadBytes);
    bool more = true;
    // The whole buffer is parsed again after each read. Bytes left over from a pipelined request
    // are parsed first, before any read.
    while (more && parsed.outcome == ParsedHead::Outcome::incomplete) {
      // (g++ 12 miscompiles a co_await in a loop condition.)
      more = co_await peer->readSome(received);
      parsed = ParseRequestHead(received, kMaxHeadBytes);
    }
    // The connection ended before a whole head arrived.
    if (parsed.outcome == ParsedHead::Outcome::incomplete) break;
    peer->inUse();
    Response response;
    bool keepAlive = false;
    if (parsed.outcome == ParsedHead::Outcome::tooLarge) {
      response = Refusal(431, "request head too large");
    } else if (parsed.outcome == ParsedHead::Outcome::malformed) {
      response = Refusal(parsed.status, "malformed request");
    } else {
      EventStream* stream = nullptr;
      response = co_await answer(parsed.head, stream);
      if (stream != nullptr) {
        // A stream's client has nothing more to send.
        if (received.size() == parsed.length && peer->open()) {
          stream->makeRoom();
          co_await stream->serve(peer);
        }
        break;
      }
      // A 421, or a request with a body, closes after the answer. The body is never read, so its
      // bytes would otherwise be parsed as the next head. Malformed and too-large heads leave
      // keepAlive false.
      keepAlive = parsed.head.keepAlive && !parsed.head.hasBody && response.status != 421;
    }
    const std::string head = FormatHead(response, keepAlive);
    // (g++ 12 cannot take a braced list in a co_await's call.)
    std::vector<std::string_view> parts{head, response.body.bytes()};
    // Each write that takes bytes grants kIdleTimeout more, but the whole response must be written
    // within kResponseTime from now.
    const bool written = co_await peer->write(std::move(parts), kIdleTimeout, Clock::now() + kResponseTime);
    if (!written) break;
    if (!keepAlive) {
      // A closing response goes through closeGently(), so the client reads it instead of getting a
      // reset.
      co_await peer->closeGently();
      break;
    }
    // Only this head is dropped; pipelined bytes after it stay for the next pass of the loop.
    received.erase(0, parsed.length);
  }
  peer->close();
  peers.erase(peer);
  // Wakes accept() if it is waiting for a free descriptor.
  connectionClosed.notify();
}

std::string Server::State::paths() const {
  std::string text;
  // Handler paths first, then stream paths, each in map order and separated by commas, for example
  // "/a, /b, /events".
  for (const auto& [path, handler] : handlers) text += (text.empty() ? "" : ", ") + path;
  for (const auto& [path, stream] : streams) text += (text.empty() ? "" : ", ") + path;
  return text;
}

Server::Server(runtime::Executor loop, WarnLine warn)
    : state_(std::make_shared<State>(std::move(loop), std::move(warn))) {}

Server::~Server() { close(); }

void Server::handle(std::string path, Handler handler) {
  // A later registration of the same path replaces the earlier one, whether synchronous or async.
  // A synchronous handler is wrapped in a coroutine that returns its result at once.
  state_->handlers[std::move(path)] = [handler = std::move(handler)](RequestHead head) -> runtime::Task<Response> {
    co_return handler(head);
  };
}

void Server::handleAsync(std::string path, AsyncHandler handler) {
  state_->handlers[std::move(path)] = std::move(handler);
}

EventStream& Server::stream(std::string path, Greeting greeting) {
  // Assigning to the map's entry destroys any EventStream already held for that path, so a
  // reference returned for it earlier no longer names a live stream.
  auto& stream = state_->streams[std::move(path)];
  stream = std::make_unique<EventStream>(std::move(greeting));
  return *stream;
}

Error Server::listen(const ListenAddress& address) {
  asio::error_code failed;
  // Each step runs only while none before it has failed; the first failure closes the acceptor and
  // returns an Error naming the address and the cause.
  const tcp::endpoint endpoint(asio::ip::make_address(address.host, failed), address.port);
  if (!failed) state_->acceptor.open(endpoint.protocol(), failed);
  // reuse_address lets the port be bound again while connections from an earlier listener still
  // linger on it.
  if (!failed) state_->acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
  if (!failed) state_->acceptor.bind(endpoint, failed);
  if (!failed) state_->acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) {
    asio::error_code ignored;
    state_->acceptor.close(ignored);
    return Error("cannot listen on " + address.text() + ": " + failed.message());
  }
  state_->name = address.name;
  // The limit is computed after the listening socket is open, so that descriptor counts among
  // those taken.
  state_->limit = ConnectionsWithinLimit();
  if (state_->limit < kMaxConnections) {
    state_->warnLine("http: the open-file limit leaves room for " + std::to_string(state_->limit) + " connections on " +
                     address.text() + ", not " + std::to_string(kMaxConnections));
  }
  if (endpoint.address().is_unspecified()) {
    state_->warnLine("http: listening on " + address.text() + ", every address of the host: " + state_->paths() +
                     " can be reached from the network, with no login and no TLS");
  }
  runtime::Spawn(state_->loop, state_->accept());
  return Error();
}

uint16_t Server::port() const {
  asio::error_code failed;
  const auto endpoint = state_->acceptor.local_endpoint(failed);
  // Returns 0 when the acceptor has no local endpoint, as before a successful listen() or after
  // close().
  return failed ? 0 : endpoint.port();
}

void Server::close() {
  asio::error_code ignored;
  // Closing the acceptor ends accept(). The streams then disconnect their clients, and every
  // peer's socket is closed, iterating over a copy of the set.
  state_->acceptor.close(ignored);
  for (auto& [path, stream] : state_->streams) stream->closeAll();
  for (const auto& peer : std::set(state_->peers)) peer->close();
}

size_t Server::connections() const { return state_->peers.size(); }

size_t Server::connectionLimit() const { return state_->limit; }

}  // namespace adapter::http
