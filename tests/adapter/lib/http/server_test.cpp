// The server against clients that misbehave, over loopback on a port the
// server picks: what each gets back on the wire, and that none of them holds
// up the loop for the others.
#include "adapter/lib/http/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "support/event_loop.h"

namespace adapter::http {
namespace {

using namespace std::chrono_literals;
using http_test::Get;
using http_test::RawClient;

// Short enough for tests; the program's own limits are the defaults.
ServerLimits TestLimits() {
  ServerLimits limits;
  limits.idleTimeout = 1s;
  limits.maxConnections = 8;
  limits.stream.maxClients = 2;
  limits.stream.backlogBytes = 256 * 1024;
  return limits;
}

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = loop_.call([this] {
      server_ = std::make_unique<Server>(loop_.executor(), TestLimits());
      server_->handle("/hello", [](const RequestHead&) { return Response{200, "text/plain", "hello\n", {}}; });
      events_ = &server_->stream("/events", [] { return FormatEvent("state", "{\"n\":0}"); });
      const Error failed = server_->listen({"127.0.0.1", 0});
      return failed ? uint16_t{0} : server_->port();
    });
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    loop_.call([this] { server_.reset(); });
  }

  void publish(const std::string& name, const std::string& data) {
    loop_.call([&] { events_->publish(name, data); });
  }
  size_t streamClients() {
    return loop_.call([this] { return events_->clients(); });
  }

  testing_support::LoopThread loop_;
  std::unique_ptr<Server> server_;
  EventStream* events_ = nullptr;
  uint16_t port_ = 0;
};

constexpr const char* kHello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nhello\n";

TEST_F(HttpServer, KeepsTheConnectionForPlainRequests) {
  RawClient client(port_);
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
      {"binary noise", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x00\r\n\xff\xfe\r\n\r\n", 22),
       "HTTP/1.1 400 Bad Request\r\nContent-Type: " + text +
           "\r\nContent-Length: 18\r\nConnection: close\r\n\r\nmalformed request\n",
       true},
      {"a 200 KB head", "GET /hello HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(200 * 1024, 'c') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: " + text +
           "\r\nContent-Length: 23\r\nConnection: close\r\n\r\nrequest head too large\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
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
  RawClient live(port_);
  ASSERT_TRUE(live.send(Get("/events")));
  ASSERT_TRUE(live.readUntil("event: state\ndata: {\"n\":0}\n\n"));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 7; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  // One more than the bound is closed at once, before its idle time.
  RawClient beyond(port_);
  EXPECT_TRUE(beyond.waitClosed(500ms));
  // A client that sends its head a byte at a time gains no time by it.
  ASSERT_TRUE(idle[0]->send("GET /hel"));

  publish("tick", "1");
  EXPECT_TRUE(live.readUntil("event: tick\ndata: 1\n\n"));
  for (auto& client : idle) EXPECT_TRUE(client->waitClosed(5s));
  EXPECT_EQ(idle[0]->received(), "") << "an unfinished head gets no answer";
  RawClient after(port_);
  ASSERT_TRUE(after.send(Get("/hello")));
  EXPECT_TRUE(after.readUntil(kHello));
}

TEST_F(HttpServer, AStreamSendsItsGreetingThenEveryEventAndBoundsItsClients) {
  RawClient first(port_);
  ASSERT_TRUE(first.send(Get("/events")));
  ASSERT_TRUE(first.readUntil("{\"n\":0}\n\n"));
  EXPECT_EQ(first.take(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
            "retry: 2000\n\nevent: state\ndata: {\"n\":0}\n\n");
  RawClient second(port_);
  ASSERT_TRUE(second.send(Get("/events")));
  ASSERT_TRUE(second.readUntil("{\"n\":0}\n\n"));
  RawClient third(port_);
  ASSERT_TRUE(third.send(Get("/events")));
  EXPECT_TRUE(third.readUntil("HTTP/1.1 503 Service Unavailable\r\n")) << third.received();

  publish("rows", "a\nb");
  EXPECT_TRUE(first.readUntil("event: rows\ndata: a\ndata: b\n\n"));
  EXPECT_TRUE(second.readUntil("event: rows\ndata: a\ndata: b\n\n"));
}

TEST_F(HttpServer, AStreamClientThatDoesNotReadIsDisconnectedAndTheOthersGoOn) {
  RawClient slow(port_, 4096);
  ASSERT_TRUE(slow.send(Get("/events")));
  ASSERT_TRUE(slow.readUntil("{\"n\":0}\n\n"));
  RawClient fast(port_);
  ASSERT_TRUE(fast.send(Get("/events")));
  ASSERT_TRUE(fast.readUntil("{\"n\":0}\n\n"));

  // The slow one reads nothing more: kernel buffers fill, then its backlog.
  const std::string payload(64 * 1024, 'x');
  int sent = 0;
  for (; sent < 400 && streamClients() == 2; ++sent) {
    const std::string name = "e" + std::to_string(sent);
    publish(name, payload);
    ASSERT_TRUE(fast.readUntil("event: " + name + "\n")) << "the fast reader fell behind at " << sent;
    fast.take();
  }
  EXPECT_EQ(streamClients(), 1u) << "the slow reader was never dropped";
  publish("after", "1");
  EXPECT_TRUE(fast.readUntil("event: after\ndata: 1\n\n"));
  EXPECT_TRUE(slow.waitClosed());
}

}  // namespace
}  // namespace adapter::http
