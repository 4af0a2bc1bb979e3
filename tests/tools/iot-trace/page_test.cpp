// The page's side of HTTP on a real socket: its files with the headers that
// keep it to itself, a sub-device's history by name (any bytes, encoded as a
// browser does), and the whole building first on the event stream, in parts.
#include "iot-trace/page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iot-trace/page_assets.h"
#include "iot-trace/tracker.h"
#include "support/raw_client.h"
#include "support/test_loop.h"

namespace iot_trace {
namespace {

using namespace std::chrono_literals;
using testing_support::Get;
using testing_support::RawClient;

class PageOverHttp : public ::testing::Test {
 protected:
  // The gateway name holds a space, a slash and a non-ASCII letter, so looking it up by name needs
  // percent-decoding.
  void SetUp() override {
    adapter::orvex::IOTConfigList list;
    list.Unpack(R"({"iots":[{"id":3,"type":1,"name":"Lobby","vID":8,"pID":1,"uri":"modbus://3"}]})");
    building_.configure("gw 1/é", list, WallClock::time_point(std::chrono::seconds(1'800'000'000)));
    page_ = std::make_unique<BuildingPage>(loop_.executor(), building_);
    // Port 0 lets the system pick a free port, read back by port(); listen returns a false value
    // on success.
    ASSERT_FALSE(page_->listen({"127.0.0.1", 0, ""}));
    port_ = page_->port();
  }
  // The loop is shut down in the destructor body, which runs before page_ and the other members
  // are destroyed.
  ~PageOverHttp() override { loop_.shutdown(); }

  // The body of the answer to GET `target`, once it is all there.
  std::string body(const std::string& target, const std::string& status = "200 OK") {
    // With "Connection: close" the server closes after one answer, so the close marks the answer
    // as complete.
    RawClient client(loop_, port_);
    client.send(Get(target, "Connection: close\r\n"));
    EXPECT_TRUE(client.waitClosed());
    const std::string& answer = client.received();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status + "\r\n")) << answer;
    // The body starts after the blank line that ends the headers.
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }

  testing_support::TestLoop loop_;
  Tracker tracker_{[](const Exchange&) {}};
  Building building_{tracker_};
  std::unique_ptr<BuildingPage> page_;
  uint16_t port_ = 0;
};

TEST_F(PageOverHttp, ServesItsFilesWithAPolicyThatAllowsOnlyThemselves) {
  RawClient client(loop_, port_);
  client.send(Get("/", "Connection: close\r\n"));
  ASSERT_TRUE(client.waitClosed());
  // The first asset is the index served at "/".
  const std::string index(PageAssets()[0].body);
  // The headers are compared byte for byte: the policy limits scripts, styles, connections and
  // images to the page's own origin and forbids framing.
  EXPECT_EQ(
      client.received(),
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(index.size()) +
          "\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
          "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
          "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-cache"
          "\r\nConnection: close\r\n\r\n" +
          index);
  // app.js opens the event stream at /events, and style.css styles offline rows.
  EXPECT_NE(body("/app.js").find("new EventSource(\"/events\")"), std::string::npos);
  EXPECT_NE(body("/style.css").find("tbody tr.offline"), std::string::npos);
}

TEST_F(PageOverHttp, ASubDeviceIsFoundByItsGatewayAsTheBrowserEncodesIt) {
  // %20, %2F and %C3%A9 decode to the space, slash and é of the gateway's name, and the detail
  // begins with that name decoded.
  const std::string detail = body("/device?gw=gw%201%2F%C3%A9&id=3");
  EXPECT_TRUE(detail.starts_with(R"({"gw":"gw 1/é","id":3,"history":[")")) << detail;
  // A missing id, another gateway name or an id with trailing characters all get 404 with the same
  // text.
  EXPECT_EQ(body("/device?gw=gw%201%2F%C3%A9&id=4", "404 Not Found"), "no such sub-device\n");
  EXPECT_EQ(body("/device?gw=gw+1&id=3x", "404 Not Found"), "no such sub-device\n");
}

TEST_F(PageOverHttp, TheStreamStartsWithTheWholeBuilding) {
  RawClient client(loop_, port_);
  // Without "Connection: close" the stream stays open, so the test reads until the last part's
  // ending, waiting at most 10 s.
  client.send(Get("/events"));
  ASSERT_TRUE(client.readUntil("],\"more\":false}\n\n", 10s)) << client.received();
  const std::string& stream = client.received();
  const size_t data = stream.find("event: building\ndata: ");
  ASSERT_NE(data, std::string::npos) << stream;
  // With no broker connected yet, the greeting reports not watching and "connecting".
  EXPECT_NE(stream.find(R"("broker":{"watching":false,"text":"connecting"},"rows":[{"gw":"gw 1/é","id":3,)"
                        R"("model":"","name":"Lobby","uri":"modbus://3","online":null)"),
            std::string::npos)
      << stream;
}

// A large building comes in parts of a page's table, the first a
// "building" event, then "building-rows" up to the one that says no more
// follows; the page gets the same rows as from one piece.
TEST_F(PageOverHttp, ALargeBuildingIsGreetedInPartsWithEveryRowInOrder) {
  // 450 rows on gw 2 plus the one from SetUp make 451, which at 200 rows a part gives three parts.
  std::string iots;
  for (int id = 1; id <= 450; ++id) {
    iots += (iots.empty() ? "" : ",") + std::string(R"({"id":)") + std::to_string(id) +
            R"(,"type":1,"name":"b","vID":8,"pID":1,"uri":"modbus://1"})";
  }
  adapter::orvex::IOTConfigList list;
  ASSERT_FALSE(list.Unpack(R"({"iots":[)" + iots + "]}"));
  building_.configure("gw 2", list, WallClock::time_point(std::chrono::seconds(1'800'000'000)));
  RawClient client(loop_, port_);
  client.send(Get("/events"));
  ASSERT_TRUE(client.readUntil(",\"more\":false}\n\n", 10s));
  std::string stream = client.received();
  // Skips everything up to and including the retry line, 13 characters with its blank line.
  stream.erase(0, stream.find("retry: 2000\n\n") + 13);
  std::vector<std::string> names;
  Building::Json rows = Building::Json::array();
  // Each event ends with a blank line; its name follows the 7-character "event: " prefix up to the
  // data line.
  for (size_t end; (end = stream.find("\n\n")) != std::string::npos; stream.erase(0, end + 2)) {
    const size_t data = stream.find("\ndata: ");
    names.push_back(stream.substr(7, data - 7));
    const auto part = Building::Json::parse(stream.substr(data + 7, end - data - 7));
    EXPECT_LE(part["rows"].size(), 200u);
    // more must be true exactly when another event follows in what was read.
    EXPECT_EQ(part["more"], stream.find("\n\n", end + 2) != std::string::npos);
    for (const auto& row : part["rows"]) rows.push_back(row);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"building", "building-rows", "building-rows"}));
  // The parts put together equal the rows of a single call, in order.
  EXPECT_EQ(rows, building_.rows());
}

TEST_F(PageOverHttp, RefusesAnotherHostsNameOnEveryPath) {
  // A request whose Host names another host gets 421 on every path, and its answer contains
  // nothing of the building, such as the name Lobby.
  for (const char* path : {"/", "/app.js", "/events", "/device?gw=gw%201%2F%C3%A9&id=3"}) {
    RawClient client(loop_, port_);
    client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: attacker.example:8080\r\n\r\n");
    EXPECT_TRUE(client.waitClosed()) << path;
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 421 Misdirected Request\r\n")) << path << client.received();
    EXPECT_EQ(client.received().find("Lobby"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace iot_trace
