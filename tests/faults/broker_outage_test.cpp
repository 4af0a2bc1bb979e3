// Frames the adapter makes while the broker is down wait in its publish queue
// and reach the gateway once the broker is back: all of them, in order. The
// gateway here never answers, so its poll publishes one query every 4 s (the
// answer time-out), and queries pile up while the broker is away. Its poll
// cycle (24 devices, two queries each) outlasts the outage, so queries go on
// after it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <thread>

#include "faults/fault_bed.h"
#include "support/mqtt_peer.h"
#include "support/wall_clock.h"

namespace faults {
namespace {

const std::string kQuietGateway = "gw-quiet";

struct Query {
  int index;
  int64_t signedAt;
};

// The queries received, each once. QoS 1 delivers a message again when its
// acknowledgement was lost in the restart: the same signed body twice is the
// protocol at work, not a fault. A changed body under a known index is kept,
// and then shows as out of order.
std::vector<Query> queriesIn(const std::vector<ReceivedMessage>& messages, int* duplicates) {
  std::vector<Query> queries;
  std::set<std::string> seen;
  for (const auto& message : messages) {
    auto body = nlohmann::json::parse(message.body);
    if (body["resIndex"].get<int>() == 0) continue;
    if (!seen.insert(message.body).second) {
      ++*duplicates;
      continue;
    }
    queries.push_back({body["resIndex"].get<int>(), body["ts"].get<int64_t>()});
  }
  return queries;
}

// The publishing task's error line for the query with `index`.
bool loggedAsFailed(const std::string& log, int index) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("send message /orvex/device/control/" + kQuietGateway) != std::string::npos &&
        line.find("\\\"resIndex\\\":" + std::to_string(index) + ",") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(BrokerOutageTest, FramesMadeWhileTheBrokerIsDownArePublishedInOrderAfterwards) {
  FaultBed::Options options;
  // The observer's session, and so its subscription, must outlive the restart.
  options.brokerConfig = std::string("persistence true\npersistence_location ") + FaultBed::kDirectoryMark + "/\n";
  FaultBed bed(options);
  bed.startAdapter();
  const auto& broker = bed.broker();
  testing_support::MqttPeer::Session session;
  session.clientId = "faults_quiet_gateway";
  session.cleanSession = false;
  testing_support::MqttPeer gateway(broker.host(), broker.port(), broker.user(), broker.password(), session);
  gateway.subscribe("/orvex/device/control/" + kQuietGateway + "/TTMsg");
  bed.platform().publish("/orvex/device/report/" + kQuietGateway + "/IotCfg", BreakersConfig(24));
  ASSERT_FALSE(gateway.waitForCount(QueryFrame(kQuietGateway), 1, 15s).empty()) << bed.adapterLog();

  const int64_t down = testing_support::WallClockSeconds();
  bed.broker().stop();
  std::this_thread::sleep_for(LongRun() ? 60s : 13s);
  const int64_t up = testing_support::WallClockSeconds();
  bed.startBrokerAgain();

  // Once a query signed after the outage has arrived, every query made during
  // it has been published.
  ASSERT_TRUE(WaitUntil(
      [&] {
        int duplicates = 0;
        auto queries = queriesIn(gateway.received(), &duplicates);
        return !queries.empty() && queries.back().signedAt > up;
      },
      60s))
      << bed.adapterLog();

  int duplicates = 0;
  const auto queries = queriesIn(gateway.received(), &duplicates);
  int madeWhileDown = 0;
  for (const auto& query : queries) {
    if (query.signedAt >= down && query.signedAt <= up) ++madeWhileDown;
  }
  // Indices are handed out 1, 2, 3, ...: a gap is a lost query, which the
  // adapter must at least have logged.
  const std::string log = bed.adapterLog();
  int lost = 0;
  for (size_t i = 1; i < queries.size(); ++i) {
    ASSERT_GT(queries[i].index, queries[i - 1].index) << "out of order at " << i;
    for (int missing = queries[i - 1].index + 1; missing < queries[i].index; ++missing) {
      ++lost;
      EXPECT_TRUE(loggedAsFailed(log, missing)) << "query " << missing << " vanished without a trace";
    }
  }
  std::printf("[ outage   ] %lld s down: %d queries made meanwhile, %d lost, %zu received in order, %d again\n",
              static_cast<long long>(up - down), madeWhileDown, lost, queries.size(), duplicates);
  EXPECT_GE(madeWhileDown, 2);
  EXPECT_EQ(queries.front().index, 1);
}

}  // namespace
}  // namespace faults
