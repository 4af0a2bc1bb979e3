// The server against clients that misbehave, over loopback on a port the
// server picks: what each gets back on the wire, and that none of them holds
// up the loop for the others.
#include "adapter/lib/http/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/raw_client.h"
#include "support/test_loop.h"

namespace adapter::http {
namespace {

using namespace std::chrono_literals;
using testing_support::Get;
using testing_support::RawClient;

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>(loop_.executor());
    server_->handle("/hello", [](const RequestHead&) { return Response{200, "text/plain", "hello\n", {}}; });
    events_ = &server_->stream("/events", [] { return FormatEvent("state", "{\"n\":0}"); });
    ASSERT_FALSE(server_->listen({"127.0.0.1", 0}));
    port_ = server_->port();
  }
  ~HttpServer() override { loop_.shutdown(); }

  testing_support::TestLoop loop_;
  std::unique_ptr<Server> server_;
  EventStream* events_ = nullptr;
  uint16_t port_ = 0;
};

constexpr const char* kHello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nhello\n";

TEST_F(HttpServer, KeepsTheConnectionForPlainRequests) {
  RawClient client(loop_, port_);
  // Two requests in one write, a third after the answers.
  ASSERT_TRUE(client.send(Get("/hello") + Get("/hello?x=1")));
  ASSERT_TRUE(client.readUntil(std::string(kHello) + kHello));
  EXPECT_EQ(client.take(), std::string(kHello) + kHello);
  ASSERT_TRUE(client.send(Get("/hello", "Connection: close\r\n")));
  ASSERT_TRUE(client.waitClosed());
  EXPECT_EQ(client.received(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n");
}

TEST_F(HttpServer, RefusesBadRequestsWithTheirStatus) {
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    std::string name;
    std::string request;
    std::string response;  // exactly
    bool closes;
  };
  const std::vector<Case> cases = {
      {"unknown path", Get("/nothing"),
       "HTTP/1.1 404 Not Found\r\nContent-Type: " + text + "\r\nContent-Length: 10\r\n\r\nnot found\n", false},
      {"POST with a body", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: " + text +
           "\r\nContent-Length: 19\r\nAllow: GET\r\nConnection: close\r\n\r\nonly GET is served\n",
       true},
      {"HEAD", "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: " + text +
           "\r\nContent-Length: 19\r\nAllow: GET\r\n\r\nonly GET is served\n",
       false},
      {"GET with a body", Get("/hello", "Transfer-Encoding: chunked\r\n"),
       "HTTP/1.1 413 Content Too Large\r\nContent-Type: " + text +
           "\r\nContent-Length: 33\r\nConnection: close\r\n\r\nrequests with a body are refused\n",
       true},
      {"binary noise", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x00\r\n\xff\xfe\r\n\r\n", 20),
       "HTTP/1.1 400 Bad Request\r\nContent-Type: " + text +
           "\r\nContent-Length: 18\r\nConnection: close\r\n\r\nmalformed request\n",
       true},
      {"a 200 KB head", std::string("GET /hello HTTP/1.1\r\nHost: x\r\nCookie: ").append(200 * 1024, 'c') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: " + text +
           "\r\nContent-Length: 23\r\nConnection: close\r\n\r\nrequest head too large\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(loop_, port_);
    client.send(c.request);  // the server may close before taking all of it
    ASSERT_TRUE(client.readUntil(c.response)) << client.received();
    if (c.closes) {
      EXPECT_TRUE(client.waitClosed());
      EXPECT_EQ(client.received(), c.response);
    } else {
      ASSERT_TRUE(client.send(Get("/hello")));
      EXPECT_TRUE(client.readUntil(c.response + kHello)) << client.received();
    }
  }
}

TEST_F(HttpServer, IdleConnectionsAreBoundedAndClosedWhileOthersAreServed) {
  RawClient live(loop_, port_);
  ASSERT_TRUE(live.send(Get("/events")));
  ASSERT_TRUE(live.readUntil("event: state\ndata: {\"n\":0}\n\n"));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 1; i < kMaxConnections; ++i) idle.push_back(std::make_unique<RawClient>(loop_, port_));
  // One more than the bound is closed at once, before its idle time.
  RawClient beyond(loop_, port_);
  EXPECT_TRUE(beyond.waitClosed());
  EXPECT_EQ(server_->connections(), kMaxConnections);
  // A client that sends its head a byte at a time gains no time by it.
  const auto half = std::chrono::milliseconds(kIdleTimeout) / 2;
  ASSERT_TRUE(idle[0]->send("GET /hel"));
  loop_.advance(half);
  ASSERT_TRUE(idle[0]->send("l"));

  events_->publish("tick", "1");
  EXPECT_TRUE(live.readUntil("event: tick\ndata: 1\n\n"));
  loop_.advance(half - 1ms);
  EXPECT_FALSE(idle[0]->waitClosed(0ms)) << "closed before its idle time";
  loop_.advance(1ms);
  for (auto& client : idle) EXPECT_TRUE(client->waitClosed());
  EXPECT_EQ(idle[0]->received(), "") << "an unfinished head gets no answer";
  RawClient after(loop_, port_);
  ASSERT_TRUE(after.send(Get("/hello")));
  EXPECT_TRUE(after.readUntil(kHello));
  EXPECT_FALSE(live.waitClosed(0ms)) << "a stream is not idle";
}

TEST_F(HttpServer, AStreamSendsItsGreetingThenEveryEventAndBoundsItsClients) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < kMaxStreamClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(loop_, port_));
    ASSERT_TRUE(clients.back()->send(Get("/events")));
    ASSERT_TRUE(clients.back()->readUntil("{\"n\":0}\n\n"));
  }
  EXPECT_EQ(clients[0]->take(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
            "retry: 2000\n\nevent: state\ndata: {\"n\":0}\n\n");
  RawClient beyond(loop_, port_);
  ASSERT_TRUE(beyond.send(Get("/events")));
  EXPECT_TRUE(beyond.readUntil("HTTP/1.1 503 Service Unavailable\r\n")) << beyond.received();

  events_->publish("rows", "a\nb");
  for (auto& client : clients) EXPECT_TRUE(client->readUntil("event: rows\ndata: a\ndata: b\n\n"));
  // A quiet stream gets a comment, and only when the time has come.
  clients[0]->take();
  loop_.advance(kHeartbeat - 1ms);
  EXPECT_FALSE(clients[0]->readUntil(":\n\n", 0ms));
  loop_.advance(1ms);
  EXPECT_TRUE(clients[0]->readUntil(":\n\n"));
  EXPECT_EQ(clients[0]->received(), ":\n\n");
}

TEST_F(HttpServer, AStreamClientThatDoesNotReadIsDisconnectedAndTheOthersGoOn) {
  RawClient slow(loop_, port_, 4096);
  ASSERT_TRUE(slow.send(Get("/events")));
  ASSERT_TRUE(slow.readUntil("{\"n\":0}\n\n"));
  RawClient fast(loop_, port_);
  ASSERT_TRUE(fast.send(Get("/events")));
  ASSERT_TRUE(fast.readUntil("{\"n\":0}\n\n"));

  // The slow one reads nothing more: kernel buffers fill, then its backlog.
  const std::string payload(64 * 1024, 'x');
  for (int sent = 0; sent < 1000 && events_->clients() == 2; ++sent) {
    const std::string name = "e" + std::to_string(sent);
    events_->publish(name, payload);
    ASSERT_TRUE(fast.readUntil("event: " + name + "\n")) << "the fast reader fell behind at " << sent;
    fast.take();
  }
  EXPECT_EQ(events_->clients(), 1u) << "the slow reader was never dropped";
  events_->publish("after", "1");
  EXPECT_TRUE(fast.readUntil("event: after\ndata: 1\n\n"));
  EXPECT_TRUE(slow.waitClosed());
}

TEST_F(HttpServer, AStreamWriteThatTakesNothingForTheStallTimeEndsTheClient) {
  RawClient slow(loop_, port_, 4096);
  ASSERT_TRUE(slow.send(Get("/events")));
  ASSERT_TRUE(slow.readUntil("{\"n\":0}\n\n"));
  // An event at a time, so the backlog stays far within its bound: once the
  // kernel takes no more, a write waits, and the stall time ends it.
  const std::string payload(64 * 1024, 'x');
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    events_->publish("e", payload);
    loop_.runUntilIdle();
    loop_.advance(kStreamStall - 1ms);
    ASSERT_EQ(events_->clients(), 1u) << "ended before the stall time";
    loop_.advance(1ms);
    ended = events_->clients() == 0;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(slow.waitClosed());
}

}  // namespace
}  // namespace adapter::http
