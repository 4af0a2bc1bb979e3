// The server against clients that misbehave, over loopback on a port the
// server picks: what each gets back on the wire, and that none of them holds
// up the loop for the others.
#include "adapter/lib/http/server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/raw_client.h"
#include "support/test_loop.h"

namespace adapter::http {
namespace {

using namespace std::chrono_literals;
using testing_support::Get;
using testing_support::RawClient;

// A greeting of one part.
GreetingPart OnePart(std::string part) {
  return [part = std::move(part)]() mutable { return std::exchange(part, ""); };
}

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>(loop_.executor());
    server_->handle("/hello", [](const RequestHead&) { return Response{200, "text/plain", "hello\n", {}}; });
    events_ = &server_->stream("/events", [this] {
      ++greetings_;
      return OnePart(FormatEvent("state", "{\"n\":0}"));
    });
    ASSERT_FALSE(server_->listen({"127.0.0.1", 0, ""}));
    port_ = server_->port();
  }
  ~HttpServer() override { loop_.shutdown(); }

  testing_support::TestLoop loop_;
  std::unique_ptr<Server> server_;
  EventStream* events_ = nullptr;
  uint16_t port_ = 0;
  int greetings_ = 0;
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
      {"POST with a body", "POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: " + text +
           "\r\nContent-Length: 19\r\nAllow: GET\r\nConnection: close\r\n\r\nonly GET is served\n",
       true},
      {"HEAD", "HEAD /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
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
      {"a 200 KB head",
       std::string("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ").append(200 * 1024, 'c') + "\r\n\r\n",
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

TEST_F(HttpServer, AHeadMustComeWithinTheIdleTimeHoweverSlowlyItTrickles) {
  RawClient live(loop_, port_);
  ASSERT_TRUE(live.send(Get("/events")));
  ASSERT_TRUE(live.readUntil("event: state\ndata: {\"n\":0}\n\n"));
  RawClient idle(loop_, port_);
  RawClient trickling(loop_, port_);
  const auto half = std::chrono::milliseconds(kIdleTimeout) / 2;
  ASSERT_TRUE(trickling.send("GET /hel"));
  loop_.advance(half);
  ASSERT_TRUE(trickling.send("l"));

  events_->publish("tick", "1");
  EXPECT_TRUE(live.readUntil("event: tick\ndata: 1\n\n"));
  loop_.advance(half - 1ms);
  EXPECT_FALSE(trickling.waitClosed(0ms)) << "closed before its idle time";
  loop_.advance(1ms);
  EXPECT_TRUE(trickling.waitClosed());
  EXPECT_TRUE(idle.waitClosed());
  EXPECT_EQ(trickling.received(), "") << "an unfinished head gets no answer";
  EXPECT_FALSE(live.waitClosed(0ms)) << "a stream is not idle";
}

// Half-sent heads, renewed as fast as they are closed, cannot shut others
// out: a new connection takes the place of the one longest in its head.
TEST_F(HttpServer, ANewClientTakesThePlaceOfTheLongestUnfinishedHead) {
  RawClient live(loop_, port_);
  ASSERT_TRUE(live.send(Get("/events")));
  ASSERT_TRUE(live.readUntil("{\"n\":0}\n\n"));
  std::vector<std::unique_ptr<RawClient>> halfSent;
  for (size_t i = 1; i < kMaxConnections; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(loop_, port_));
    ASSERT_TRUE(halfSent.back()->send("GET /hello HTTP/1.1\r\n"));
    loop_.advance(1ms);
  }
  ASSERT_EQ(server_->connections(), kMaxConnections);
  std::vector<std::unique_ptr<RawClient>> scrapers;
  for (size_t round = 0; round < 3; ++round) {
    scrapers.push_back(std::make_unique<RawClient>(loop_, port_));
    ASSERT_TRUE(scrapers.back()->send(Get("/hello")));
    EXPECT_TRUE(scrapers.back()->readUntil(kHello)) << "round " << round;
    EXPECT_TRUE(halfSent[round]->waitClosed()) << "the oldest half-sent head stays, round " << round;
    EXPECT_FALSE(halfSent[round + 1]->waitClosed(0ms));
  }
  EXPECT_LE(server_->connections(), kMaxConnections);
  EXPECT_FALSE(live.waitClosed(0ms)) << "a stream that reads keeps its place";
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

// Eight pages that never read hold no slot for ever: a new page takes the
// place of the one that has taken nothing for longest, else of the oldest.
TEST_F(HttpServer, ANewStreamClientTakesThePlaceOfTheOldestWhenAllAreTaken) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < kMaxStreamClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(loop_, port_, 4096));
    ASSERT_TRUE(clients.back()->send(Get("/events")));
    ASSERT_TRUE(clients.back()->readUntil("{\"n\":0}\n\n"));
    loop_.advance(1ms);
  }
  std::vector<std::unique_ptr<RawClient>> pages;
  for (size_t i = 0; i < 2; ++i) {
    pages.push_back(std::make_unique<RawClient>(loop_, port_));
    RawClient& page = *pages.back();
    ASSERT_TRUE(page.send(Get("/events")));
    EXPECT_TRUE(page.readUntil("HTTP/1.1 200 OK\r\n")) << page.received();
    EXPECT_TRUE(page.readUntil("{\"n\":0}\n\n"));
    EXPECT_TRUE(clients[i]->waitClosed()) << "the oldest stream client stays";
    EXPECT_FALSE(clients[i + 1]->waitClosed(0ms));
    EXPECT_EQ(events_->clients(), kMaxStreamClients);
  }
}

// Each page gets a greeting of its own, made when it comes, and then only
// the events published since: none older, none missed.
TEST_F(HttpServer, EachStreamClientIsGreetedWhenItComesThenGetsTheEventsSince) {
  RawClient first(loop_, port_);
  ASSERT_TRUE(first.send(Get("/events")));
  ASSERT_TRUE(first.readUntil("{\"n\":0}\n\n"));
  events_->publish("rows", "1");
  RawClient second(loop_, port_);
  ASSERT_TRUE(second.send(Get("/events")));
  ASSERT_TRUE(second.readUntil("retry: 2000\n\nevent: state\ndata: {\"n\":0}\n\n"));
  EXPECT_EQ(greetings_, 2);
  events_->publish("rows", "2");
  EXPECT_TRUE(first.readUntil("event: rows\ndata: 1\n\nevent: rows\ndata: 2\n\n")) << first.received();
  EXPECT_TRUE(second.readUntil("event: rows\ndata: 2\n\n"));
  EXPECT_EQ(second.received().find("event: rows\ndata: 1\n"), std::string::npos) << "an event older than its greeting";
}

// A greeting of many parts, each saying how many "tick" events had been
// published when it was made; counts the parts made.
class PartedGreeting {
 public:
  PartedGreeting(size_t parts, size_t partBytes) : parts_(parts), partBytes_(partBytes) {}
  GreetingPart begin() {
    return [this, index = size_t{0}]() mutable -> std::string {
      if (index == parts_) return "";
      ++made;
      const std::string data = std::to_string(index++) + " seen " + std::to_string(ticks);
      return FormatEvent("part", data + std::string(partBytes_ - std::min(partBytes_, data.size()), '.'));
    };
  }
  size_t made = 0;
  size_t ticks = 0;  // published so far

 private:
  const size_t parts_;
  const size_t partBytes_;
};

// What the kernel may take towards one client: its largest send buffer.
size_t LargestSendBuffer() {
  size_t least = 0, initial = 0, largest = 0;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> largest;
  return largest;
}

constexpr size_t kPartBytes = 64 * 1024;

// A page that reads nothing makes the server hold a part or two of its
// greeting beside what the kernel's buffers take, never the whole: a large
// state costs each client little.
TEST_F(HttpServer, AGreetingIsMadeOnlyAsTheClientTakesIt) {
  const size_t sendBuffer = LargestSendBuffer();
  ASSERT_GT(sendBuffer, 0u);
  PartedGreeting greeting(4 * sendBuffer / kPartBytes, kPartBytes);
  server_->stream("/parts", [&] { return greeting.begin(); });
  RawClient idle(loop_, port_, 4096);
  ASSERT_TRUE(idle.send(Get("/parts")));
  loop_.runUntil([] { return false; }, 200ms);  // the socket fills
  EXPECT_GE(greeting.made, 1u);
  EXPECT_LE(greeting.made, sendBuffer / kPartBytes + 2) << "parts made for a client that reads nothing";
}

// Reads a stream's events as they come, checking that each part of the
// greeting comes after exactly the ticks published before it was made.
class OrderCheck {
 public:
  void feed(const std::string& bytes) {
    pending_ += bytes;
    for (size_t end; (end = pending_.find("\n\n")) != std::string::npos; pending_.erase(0, end + 2)) {
      const std::string_view event(pending_.data(), end);
      if (event.starts_with("event: tick\ndata: ")) {
        EXPECT_EQ(std::stoul(std::string(event.substr(18))), ++ticks);
      } else if (event.starts_with("event: part\ndata: ")) {
        std::istringstream words{std::string(event.substr(18, 40))};
        size_t index = 0, seen = 0;
        std::string word;
        words >> index >> word >> seen;
        EXPECT_EQ(index, parts++);
        EXPECT_EQ(seen, ticks) << "part " << index << " and the ticks before it";
        latestSeen = seen;
      }
    }
  }
  size_t ticks = 0;
  size_t parts = 0;
  size_t latestSeen = 0;  // ticks published before the newest part was made

 private:
  std::string pending_;
};

// Events published while a greeting is under way come between its parts, in
// the order of what they tell: each after the parts made before it was
// published, before the parts made after.
TEST_F(HttpServer, EventsPublishedDuringAGreetingComeBetweenItsPartsInOrder) {
  const size_t parts = 2 * LargestSendBuffer() / kPartBytes + 8;  // more than the kernel holds
  PartedGreeting greeting(parts, kPartBytes);
  EventStream& stream = server_->stream("/parts", [&] { return greeting.begin(); });
  RawClient page(loop_, port_, 4096);
  ASSERT_TRUE(page.send(Get("/parts")));
  ASSERT_TRUE(page.readUntil("event: part\ndata: 0 "));  // joined
  OrderCheck check;
  while (check.parts < parts) {
    stream.publish("tick", std::to_string(++greeting.ticks));
    ASSERT_TRUE(page.readUntil("event: tick\ndata: " + std::to_string(greeting.ticks) + "\n\n"))
        << "after " << check.parts << " parts";
    check.feed(page.take());
  }
  EXPECT_EQ(greeting.made, parts);
  EXPECT_GT(check.latestSeen, 0u) << "no part was made after a tick: nothing was interleaved";
}

// A stream's client has nothing to send after its request; what it sends
// anyway is not read for ever: it ends the connection.
TEST_F(HttpServer, AStreamClientThatSendsAnythingIsDisconnected) {
  struct Case {
    const char* name;
    std::string withRequest;  // in the request's write
    std::string after;        // once the greeting came
  };
  const std::vector<Case> cases = {
      {"bytes after the head", "x", ""},
      {"a second request", Get("/hello"), ""},
      {"bytes once streaming", "", std::string(64 * 1024, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(loop_, port_);
    client.send(Get("/events") + c.withRequest);
    if (!c.after.empty()) {
      ASSERT_TRUE(client.readUntil("{\"n\":0}\n\n"));
      client.send(c.after);
    }
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(events_->clients(), 0u);
  }
}

TEST_F(HttpServer, ServesOnlyRequestsThatNameItsHost) {
  const std::string refusal = "this server does not serve that host\n";
  const std::string misdirected =
      "HTTP/1.1 421 Misdirected Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" + refusal;
  struct Case {
    const char* host;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"[::1]:8080", true},
      {"10.1.2.3", true},
      {"localhost", true},
      {"LOCALHOST:8080", true},
      {"localhost.", true},
      {"attacker.example", false},
      {"attacker.example:8080", false},
      {"localhost.attacker.example", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
      {"127.0.0.1:80x", false},
      {"[::1", false},
      {"metrics.building.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const char* path : {"/hello", "/events"}) {
      RawClient client(loop_, port_);
      client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
      if (c.served) {
        EXPECT_TRUE(client.readUntil("HTTP/1.1 200 OK\r\n")) << path << ": " << client.received();
      } else {
        EXPECT_TRUE(client.waitClosed());
        EXPECT_EQ(client.received(), misdirected) << path;
      }
    }
  }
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

// A server of its own, on the given address, with /hello.
class OtherServer {
 public:
  OtherServer(testing_support::TestLoop& loop, const ListenAddress& address) : server(loop.executor()) {
    server.handle("/hello", [](const RequestHead&) { return Response{200, "text/plain", "hello\n", {}}; });
    error = server.listen(address);
  }
  Server server;
  Error error;
};

TEST(HttpServerListening, ServesTheNameGivenWithItsAddressAndWarnsOnAWildcardAddress) {
  testing_support::TestLoop loop;
  testing_support::LogCapture log;
  {
    OtherServer named(loop, {"127.0.0.1", 0, "Metrics.Building.example"});
    ASSERT_FALSE(named.error);
    RawClient client(loop, named.server.port());
    ASSERT_TRUE(client.send("GET /hello HTTP/1.1\r\nHost: metrics.building.example:9464\r\n\r\n"));
    EXPECT_TRUE(client.readUntil(kHello));
    EXPECT_EQ(log.countContaining("every address of the host"), 0);
  }
  OtherServer everywhere(loop, {"0.0.0.0", 0, ""});
  ASSERT_FALSE(everywhere.error);
  EXPECT_EQ(log.count(adapter::log::Level::Warn,
                      "http: listening on 0.0.0.0:0, every address of the host: /hello can be reached from the "
                      "network, with no login and no TLS"),
            1);
  loop.shutdown();
}

size_t OpenDescriptors() {
  // Less the listing's own.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {})) - 1;
}

// The soft open-file limit, lowered for one test and restored after it.
class FileLimit {
 public:
  FileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  void set(size_t soft) {
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }

 private:
  rlimit saved_{};
};

// Descriptors run out: one line, no accepting until a connection closes or
// a pause has passed, and never the descriptors the rest of the process needs.
TEST(HttpServerDescriptors, OutOfDescriptorsAcceptingPausesWithOneLine) {
  testing_support::TestLoop loop;
  testing_support::LogCapture log;
  OtherServer http(loop, {"127.0.0.1", 0, ""});
  ASSERT_FALSE(http.error);
  auto first = std::make_unique<RawClient>(loop, http.server.port());
  ASSERT_TRUE(first->send(Get("/hello")));
  ASSERT_TRUE(first->readUntil(kHello));
  FileLimit limit;
  limit.set(OpenDescriptors() + 1);  // the next client's socket takes the last one
  RawClient waiting(loop, http.server.port());
  ASSERT_TRUE(waiting.send(Get("/hello")));
  // Retried every pause, within the first client's idle time so that nothing
  // else frees a descriptor meanwhile.
  static_assert(4 * kDescriptorsPause < kIdleTimeout);
  loop.advance(4 * kDescriptorsPause);
  EXPECT_EQ(log.countContaining("http: out of file descriptors"), 1);
  EXPECT_EQ(waiting.received(), "");
  // A connection that closes frees a descriptor, and accepting resumes at once.
  first.reset();
  EXPECT_TRUE(waiting.readUntil(kHello));
  EXPECT_EQ(log.countContaining("http: out of file descriptors"), 1);
  loop.shutdown();
}

TEST(HttpServerDescriptors, ConnectionsStayWellUnderTheOpenFileLimit) {
  testing_support::TestLoop loop;
  testing_support::LogCapture log;
  FileLimit limit;
  const size_t room = 6;
  limit.set(OpenDescriptors() + 1 + kDescriptorsKept + room);  // the listening socket, then the room
  OtherServer http(loop, {"127.0.0.1", 0, ""});
  ASSERT_FALSE(http.error);
  EXPECT_EQ(http.server.connectionLimit(), room);
  EXPECT_EQ(log.countContaining("http: the open-file limit leaves room for 6 connections"), 1);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < room + 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(loop, http.server.port()));
    loop.runUntil([&] { return false; }, 20ms);
    EXPECT_LE(http.server.connections(), room);
  }
  // What is left of the limit is the process's own.
  std::vector<int> kept;
  for (size_t i = 0; i < kDescriptorsKept - room - 3; ++i) kept.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  for (int fd : kept) {
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
  loop.shutdown();
}

}  // namespace
}  // namespace adapter::http
