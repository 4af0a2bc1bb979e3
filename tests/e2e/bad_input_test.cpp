// Malformed and unexpected messages from the broker: each is logged and
// dropped, and the adapter goes on working correctly.
#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

// One message the adapter must reject: its topic, its body, and substrings its log line must
// contain. Only the entry for a topic without a gateway id expects level error.
struct BadInput {
  std::string topic;
  std::string body;
  std::vector<std::string> logged;  // parts of the line it is logged with
  std::string level = "warning";
};

// Shared start of the line for unparsable bodies. Those entries also require the quoted message to
// end in an escaped newline.
const std::string kNotJson = "msg=\"[PROTOCOL_V3] json消息反序列化失败, 设备ID:gw1, error:";

// A function-local static builds the table once, on first use. It includes a list with vID 99 for
// id 1, which is refused, and a command for id 2, which is never configured.
const std::vector<BadInput>& BadInputs() {
  static const std::vector<BadInput> inputs{
      // Not JSON at all: dropped before dispatch.
      {"/iot/input/gw1", "not json", {kNotJson, "\\n\""}},
      {"/iot/input/gw1", "", {kNotJson, "\\n\""}},
      {"/iot/input/gw1", std::string("\xff\x00\xfe", 3), {kNotJson, "\\n\""}},
      {"/iot/input/gw1", R"({"primative":7})", {"msg=\"get msg head failed, err:"}},
      {"/iot/input/gw1",
       R"({"primative":"IotCtrl","id":"one"})",
       {"msg=\"get dev ctrl msg failed from msg:" + AsLogged(R"({"primative":"IotCtrl","id":"one"})") + "\""}},
      {"/iot/input/gw1",
       R"({"primative":"IotCtrl","id":70000})",
       {"msg=\"get dev ctrl msg failed from msg:" + AsLogged(R"({"primative":"IotCtrl","id":70000})") + "\""}},
      {"/iot/input/gw1",
       R"({"primative":"Reboot","id":1})",
       {"msg=\"unknown cmd for device controller, dev:gw1,cmd:Reboot\""}},
      {"/iot/output/gw1",
       R"({"primative":"IotCtrl","id":1})",
       {"msg=\"unknown cmd for device controller, dev:gw1,cmd:IotCtrl\""}},
      {"/iot/input/gw1", R"({"id":1})", {"msg=\"unknown cmd for device controller, dev:gw1,cmd:\""}},
      {"/iot/input",
       R"({"primative":"IotCtrl","id":1})",
       {"msg=\"[PROTOCOL V3]topic error, must split by '/', topic:/iot/input\""}},
      {"/iot/output",
       R"({"primative":"TTMsg","id":1,"resIndex":1,"msg":"00"})",
       {"msg=\"get invalid topic :/iot/output m:" +
        AsLogged(R"({"primative":"TTMsg","id":1,"resIndex":1,"msg":"00"})") + "\""},
       "error"},
      {"/iot/output/gw1",
       R"({"primative":"TTMsg","id":1,"resIndex":300,"msg":"00"})",
       {"msg=\"get dev ctrl msg failed from msg:"}},
      {"/iot/output/gw1",
       R"({"primative":"TTMsg","id":1,"resIndex":5,"msg":"00"})",
       {"msg=\"can not find res index:5 of dev:gw1, err:can not find seq msg chan\""}},
      {ConfigTopic("gw1"), R"({"iots":"none"})", {"msg=\"get dev ctrl msg failed from msg:"}},
      {ConfigTopic("gw1"),
       R"({"iots":[{"id":1,"type":1,"name":"x","vID":99,"pID":1,"uri":"modbus://1"}]})",
       {"msg=\"new product :99 1 failed\""}},
      {ConfigTopic("gw1"),
       R"({"iots":[{"id":2,"type":1,"name":"x","vID":8,"pID":1,"uri":"modbus://0"}]})",
       {"msg=\"set uri failed, err:addr is error uri:modbus://0\""}},
      {"/iot/input/gw1",
       R"({"primative":"IotCtrl","id":2,"singlePhaseAS":{"switch":1}})",
       {"msg=\"can not find sub id:2 of gateway:gw1\""}},
  };
  return inputs;
}

TEST_F(AdapterEndToEnd, BadInputIsLoggedAndDroppedAndTheAdapterGoesOnWorking) {
  startAdapter();

  // Several cases expect the same parts; kNotJson appears three times. Counting before publishing
  // and then waiting for one more line keeps an earlier case's line from satisfying this one.
  for (const auto& input : BadInputs()) {
    SCOPED_TRACE(input.topic + "  " + input.body);
    // HasAll checks each part on its own, so the level and the message parts may appear anywhere
    // in the line.
    std::vector<std::string> line{"level=" + input.level};
    line.insert(line.end(), input.logged.begin(), input.logged.end());
    const size_t before = adapter_.linesWith(line).size();
    publish(input.topic, input.body);
    EXPECT_TRUE(adapter_.waitForLines(line, before + 1, 5s));
  }
  // A fatal check, because the later steps rely on the same process still running.
  ASSERT_TRUE(adapter_.process().running());
  // Nothing was reported for any of it.
  EXPECT_TRUE(platform_
                  ->receivedMatching([](const testing_support::ReceivedMessage& m) {
                    // Matched by suffix, so reports for any gateway would fail the check, not only
                    // reports for gw1.
                    return m.topic.ends_with("/IotStatus") || m.topic.ends_with("/ThirdPartEnvsReport");
                  })
                  .empty());

  // A valid list for an id that was refused before now creates its sub-device.
  publish(ConfigTopic("gw1"), kBreakerConfig);
  // Exactly one body is expected: the refused lists left no earlier record for id 1, so this
  // offline report is the first on gw1's status topic.
  EXPECT_EQ(waitForBodies(StatusTopic("gw1"), 1), std::vector<std::string>{Offline(1)});
}

TEST_F(AdapterEndToEnd, AnAnswerWithBrokenCheckBytesIsDroppedAndTheOtherAnswersStillCount) {
  ScriptedGateway gateway(broker_, "gw1");
  gateway.answer(kBreakerStateQuery, BreakerOnAnswer());
  const std::string power = BreakerPowerAnswer();
  // crc is the offset of the last four characters. For a 22-character answer, crc is 18 and broken
  // is characters 0–17, then 20–21, then 18–19.
  const size_t crc = power.size() - 4;
  const std::string broken = power.substr(0, crc) + power.substr(crc + 2) + power.substr(crc, 2);  // CRC swapped
  // If both halves of the check value were equal, the swap would change nothing and the test would
  // prove nothing.
  ASSERT_NE(broken, power);
  gateway.answer(kBreakerPowerQuery, broken);
  startAdapter();
  publish(ConfigTopic("gw1"), kBreakerConfig);

  EXPECT_EQ(
      waitForBodies(StatusTopic("gw1"), 3),
      (std::vector<std::string>{
          Offline(1),
          R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})",
          Online(1)}));
  // The corrupt answer is expected to be logged at two stages: the check, then the unpacking.
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"crc check failed\""}));
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"unpack msg failed\""}));
  // Only the state and power queries were seen; the dropped answer produced no extra frame by this
  // point.
  EXPECT_EQ(gateway.frames().size(), 2u);
}

}  // namespace
}  // namespace e2e
