#include "adapter/lib/http/server.h"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <set>

#include "adapter/lib/http/peer.h"
#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"

namespace adapter::http {
namespace {

using runtime::Clock;
using asio::ip::tcp;

// After a failed accept (out of descriptors, say) the next try waits this
// long, rather than spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

Response Refusal(int status, std::string text) { return Response::Text(status, std::move(text) + "\n"); }

}  // namespace

struct Server::State : std::enable_shared_from_this<State> {
  State(runtime::Executor loop, ServerLimits limits) : loop(loop), limits(limits), acceptor(loop) {}

  runtime::Task<> accept();
  runtime::Task<> serve(std::shared_ptr<Peer> peer);
  // The response to `head`; nullptr as the stream that serves it instead.
  Response answer(const RequestHead& head, EventStream*& stream);

  runtime::Executor loop;
  const ServerLimits limits;
  tcp::acceptor acceptor;
  std::map<std::string, Handler> handlers;
  std::map<std::string, std::unique_ptr<EventStream>> streams;
  std::set<std::shared_ptr<Peer>> peers;
};

runtime::Task<> Server::State::accept() {
  const auto self = shared_from_this();
  while (acceptor.is_open()) {
    asio::error_code failed;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, failed));
    if (!acceptor.is_open()) co_return;
    if (failed) {
      log::Warnf("http: accepting a connection failed: %s", failed.message());
      co_await runtime::Sleep(kAcceptPause);
      continue;
    }
    if (peers.size() >= limits.maxConnections) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), failed);
    auto peer = std::make_shared<Peer>(std::move(socket));
    peers.insert(peer);
    runtime::Spawn(loop, Peer::Watch(peer));
    runtime::Spawn(loop, serve(peer));
  }
}

Response Server::State::answer(const RequestHead& head, EventStream*& stream) {
  if (head.method != "GET") {
    Response refused = Refusal(405, "only GET is served");
    refused.headers.emplace_back("Allow", "GET");
    return refused;
  }
  if (head.hasBody) return Refusal(413, "requests with a body are refused");
  if (const auto found = streams.find(head.path); found != streams.end()) {
    if (found->second->full()) return Refusal(503, "too many live clients");
    stream = found->second.get();
    return {};
  }
  const auto handler = handlers.find(head.path);
  if (handler == handlers.end()) return Refusal(404, "not found");
  try {
    return handler->second(head);
  } catch (...) {
    log::Errorf("http: the handler of %s failed: %s", head.path, runtime::CurrentFailure());
    return Refusal(500, "internal error");
  }
}

runtime::Task<> Server::State::serve(std::shared_ptr<Peer> peer) {
  const auto self = shared_from_this();
  std::string received;
  while (peer->open()) {
    // The whole head must come within the idle time, however slowly it trickles.
    peer->expireAt(Clock::now() + limits.idleTimeout);
    ParsedHead parsed = ParseRequestHead(received, limits.maxHeadBytes);
    bool more = true;
    while (more && parsed.outcome == ParsedHead::Outcome::incomplete) {
      // (g++ 12 miscompiles a co_await in a loop condition.)
      more = co_await peer->readSome(received);
      parsed = ParseRequestHead(received, limits.maxHeadBytes);
    }
    if (parsed.outcome == ParsedHead::Outcome::incomplete) break;
    Response response;
    bool keepAlive = false;
    if (parsed.outcome == ParsedHead::Outcome::tooLarge) {
      response = Refusal(431, "request head too large");
    } else if (parsed.outcome == ParsedHead::Outcome::malformed) {
      response = Refusal(parsed.status, "malformed request");
    } else {
      EventStream* stream = nullptr;
      response = answer(parsed.head, stream);
      if (stream != nullptr) {
        co_await stream->serve(peer);
        break;
      }
      keepAlive = parsed.head.keepAlive && !parsed.head.hasBody;
    }
    const std::string bytes = FormatResponse(response, keepAlive);
    const bool written = co_await peer->write(bytes, limits.idleTimeout);
    if (!written) break;
    if (!keepAlive) {
      co_await peer->closeGently();
      break;
    }
    received.erase(0, parsed.length);
  }
  peer->close();
  peers.erase(peer);
}

Server::Server(runtime::Executor loop, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(loop), limits)) {}

Server::~Server() { close(); }

void Server::handle(std::string path, Handler handler) { state_->handlers[std::move(path)] = std::move(handler); }

EventStream& Server::stream(std::string path, std::function<std::string()> greeting) {
  auto& stream = state_->streams[std::move(path)];
  stream = std::make_unique<EventStream>(state_->limits.stream, std::move(greeting));
  return *stream;
}

Error Server::listen(const ListenAddress& address) {
  asio::error_code failed;
  const tcp::endpoint endpoint(asio::ip::make_address(address.host, failed), address.port);
  if (!failed) state_->acceptor.open(endpoint.protocol(), failed);
  if (!failed) state_->acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
  if (!failed) state_->acceptor.bind(endpoint, failed);
  if (!failed) state_->acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) {
    asio::error_code ignored;
    state_->acceptor.close(ignored);
    return Error("cannot listen on " + address.text() + ": " + failed.message());
  }
  runtime::Spawn(state_->loop, state_->accept());
  return Error();
}

uint16_t Server::port() const {
  asio::error_code failed;
  const auto endpoint = state_->acceptor.local_endpoint(failed);
  return failed ? 0 : endpoint.port();
}

void Server::close() {
  asio::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& [path, stream] : state_->streams) stream->closeAll();
  for (const auto& peer : std::set(state_->peers)) peer->close();
}

size_t Server::connections() const { return state_->peers.size(); }

}  // namespace adapter::http
