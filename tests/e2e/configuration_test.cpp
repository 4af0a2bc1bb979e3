// Changes of a gateway's sub-device list through the broker: repeated,
// changed and shortened lists.
#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

const std::string kBreaker = R"({"id":1,"type":1,"name":"Lobby breaker","vID":8,"pID":1,"uri":"modbus://1"})";
const std::string kRenamedBreaker = R"({"id":1,"type":1,"name":"Lobby lights","vID":8,"pID":1,"uri":"modbus://1"})";
const std::string kSensor = R"({"id":7,"type":8,"name":"Air quality","vID":1,"pID":1,"uri":"modbus://1"})";

std::string Config(const std::string& iots) { return R"({"primative":"IotCfg","iots":[)" + iots + "]}"; }

class Configuration : public AdapterEndToEnd {
 protected:
  // Sends a list and waits until the adapter has applied it.
  void configure(const std::string& body) {
    const std::vector<std::string> applied{"msg=\"process t:&{/orvex/device/report/gw1/IotCfg ", "sucess\""};
    const size_t before = adapter_.linesWith(applied).size();
    publish(ConfigTopic("gw1"), body);
    ASSERT_TRUE(adapter_.waitForLines(applied, before + 1)) << "configuration not applied";
  }
  // Every report published for gw1 so far, on either report topic, in order.
  std::vector<std::string> reports() {
    std::vector<std::string> bodies;
    for (const auto& message : platform_->received()) {
      if (message.topic == StatusTopic("gw1") || message.topic == EnvsTopic("gw1")) bodies.push_back(message.body);
    }
    return bodies;
  }
  std::vector<std::string> waitForReports(size_t count) {
    platform_->waitForCount(
        [](const testing_support::ReceivedMessage& m) {
          return m.topic == StatusTopic("gw1") || m.topic == EnvsTopic("gw1");
        },
        count, 5s);
    return reports();
  }
};

TEST_F(Configuration, AListIsAppliedAsADifferenceAndARemovedSensorIsReportedOfflineWithZeroReadings) {
  startAdapter();
  configure(Config(kBreaker + "," + kSensor));
  EXPECT_EQ(waitForReports(3), (std::vector<std::string>{Offline(1), Offline(7), kZeroReadings}));

  // The same list again changes nothing and publishes nothing.
  configure(Config(kBreaker + "," + kSensor));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports().size(), 3u);

  // A renamed breaker is a new sub-device: the old and the new record are
  // reported offline. The sensor, no longer listed, is removed.
  configure(Config(kRenamedBreaker));
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"delete rf :7 of device:gw1\""}));
  EXPECT_EQ(waitForReports(7), (std::vector<std::string>{Offline(1), Offline(7), kZeroReadings, Offline(1), Offline(1),
                                                         Offline(7), kZeroReadings}));

  // The removed id no longer takes commands.
  publish("/iot/input/gw1", R"({"primative":"IotCtrl","id":7,"singlePhaseAS":{"switch":1}})");
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"can not find sub id:7 of gateway:gw1\""}));

  // An empty list removes everything.
  configure(Config(""));
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"delete rf :1 of device:gw1\""}));
  EXPECT_EQ(waitForReports(8).back(), Offline(1));
}

}  // namespace
}  // namespace e2e
