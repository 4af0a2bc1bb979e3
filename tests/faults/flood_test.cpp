// A flood of malformed messages on every topic the adapter listens to: it
// stays up, keeps serving a well-formed gateway correctly, and its resident
// memory comes back to within 10 % of where it was before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::MqttPeer;

struct Bad {
  std::string topic;
  std::string body;
};

std::string deeplyNested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One round of bad input: each kind once. The gateway ids are those of the
// simulated gateway and one other, already known, so the flood creates no
// gateway blocks of its own.
std::vector<Bad> badRound() {
  const std::string input = "/iot/input/" + kSimGateway;
  const std::string output = "/iot/output/" + kSimGateway;
  const std::string config = "/orvex/device/report/" + kSimGateway + "/IotCfg";
  return {
      {"/iot/input", R"({"primative":"IotCtrl"})"},  // topic without a gateway
      {"/iot/output", "x"},                          // likewise
      {input, "{\"primative\":"},                    // cut short
      {input, "not json at all"},                    // no JSON
      {input, "\xff\xfe\xc3\x28 \x80"},              // not UTF-8
      {input, "{\"primative\":\"IotCtrl\",\"id\":1,\"singlePhaseAS\":{\"switch\":\"\xff\xfe\"}}"},
      {input, R"({"primative":"IotCtrl","id":"one","singlePhaseAS":{"switch":"on"}})"},  // wrong types
      {input, R"({"primative":"IotCtrl","id":70000,"singlePhaseAS":{"switch":300}})"},   // out of range
      {input, R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":1e400}})"},     // beyond double
      {input, R"({"primative":"IotCtrl","id":-1,"curtain":{"percent":-5}})"},
      {input, R"({"primative":"IotCtrl","id":999,"singlePhaseAS":{"switch":1}})"},  // unknown device
      {input, R"({"primative":"NoSuchThing","id":1})"},
      {input, R"({"primative":42})"},
      {input, R"([1,2,3])"},
      {config, R"({"primative":"IotCfg","iots":[{"id":1,"vID":"eight"}]})"},
      {config, R"({"primative":"IotCfg","iots":{"id":1}})"},
      {config, R"({"iots":[{"id":65536,"vID":8,"pID":1,"uri":"modbus://1"}]})"},
      {"/orvex/device/report/gw-flood/IotCfg", R"({"iots":[{"id":1,"vID":8,"pID":1,"uri":"modbus://999999999999"}]})"},
      {output, R"({"primative":"TTMsg","id":1,"resIndex":5,"msg":"0104020101ffff"})"},    // wrong CRC
      {output, R"({"primative":"TTMsg","id":1,"resIndex":200,"msg":"010402010139a0"})"},  // index never used
      {output, R"({"primative":"TTMsg","id":1,"resIndex":7,"msg":"0104"})"},              // too short
      {output, R"({"primative":"TTMsg","id":1,"resIndex":9,"msg":"zz"})"},                // not hex
      {output, R"({"primative":"TTMsg","id":4,"resIndex":3,"msg":"fefe68ffffffffffff68910833333333ffff16"})"},
      {output, R"({"primative":"TTMsg","id":2,"resIndex":0,"msg":"01030e0190"})"},
      {output, R"({"primative":"TTMsg","id":999,"resIndex":1,"msg":"00"})"},
  };
}

std::vector<Bad> hugeBodies() {
  const std::string input = "/iot/input/" + kSimGateway;
  const std::string megabyte(1 << 20, 'a');
  return {
      {input, deeplyNested(100000)},
      {input, megabyte},
      {input, R"({"primative":"IotCtrl","id":1,"name":")" + megabyte + "\"}"},
      {"/iot/output/" + kSimGateway, R"({"primative":"TTMsg","id":1,"resIndex":4,"msg":")" + megabyte + "\"}"},
  };
}

TEST(FloodTest, AdapterSurvivesAFloodOfMalformedMessages) {
  const int total = LongRun() ? 100000 : 10000;
  const int hugeEvery = 1000;  // 1 MB bodies and deep nesting: 1 in 1000
  FaultBed::Options options;
  options.brokerConfig = "max_queued_messages 0\n";  // the broker must not drop what the adapter has yet to read
  options.adapterLevel = "info";
  FaultBed bed(options);
  bed.startAdapter();
  bed.startSimulator();
  auto& platform = bed.platform();
  MqttPeer flooder(bed.broker());
  // The second gateway's block exists before measuring.
  flooder.publish("/orvex/device/report/gw-flood/IotCfg", "{}");
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 0));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 0), 20s));
  // Long enough to see a moment after the follow-up series of that command.
  QuietLevels beforeFlood(bed.adapter().pid());
  std::this_thread::sleep_for(9s);
  const ProcessStatus before = beforeFlood.stop();

  const auto round = badRound();
  const auto huge = hugeBodies();
  for (int sent = 0; sent < total; ++sent) {
    const Bad& bad =
        sent % hugeEvery == hugeEvery - 1 ? huge[(sent / hugeEvery) % huge.size()] : round[sent % round.size()];
    flooder.publish(bad.topic, bad.body);
  }
  // Messages are handled in arrival order: once this command has worked, the
  // whole flood has been through the adapter.
  platform.clear();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 1));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 1), 300s)) << "no answer after the flood";
  EXPECT_TRUE(platform.waitFor(Frame(kSimGateway, kBreakerOnFrame), 1s));
  ASSERT_TRUE(bed.adapter().running());
  QuietLevels afterFlood(bed.adapter().pid());
  std::this_thread::sleep_for(9s);
  const ProcessStatus after = afterFlood.stop();

  std::printf("[ flood    ] %d messages; VmRSS %ld kB before, %ld kB after; VmHWM %ld kB; threads %d -> %d\n", total,
              before.rssKb, after.rssKb, after.hwmKb, before.threads, after.threads);
  EXPECT_LE(after.rssKb, before.rssKb * 11 / 10) << "resident memory did not come back to within 10 %";
  EXPECT_EQ(after.threads, 1) << "the adapter runs on one thread";
}

// A command whose object holds `keys` members no record knows, 1.3 MB for
// 100,000 of them.
std::string commandWithUnknownKeys(int keys) {
  std::string body = R"({"primative":"IotCtrl","id":)" + std::to_string(kSimBreaker);
  for (int k = 0; k < keys; ++k) body += ",\"unknown" + std::to_string(k) + "\":0";
  return body + "}";
}

TEST(FloodTest, ABodyOfManyKeysDoesNotHoldUpTheNextMessage) {
  FaultBed::Options options;
  options.adapterLevel = "info";
  FaultBed bed(options);
  bed.startAdapter();
  bed.startSimulator();
  auto& platform = bed.platform();
  const std::string input = "/iot/input/" + kSimGateway;
  platform.publish(input, SwitchCommand(kSimBreaker, 0));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 0), 20s));

  platform.clear();
  platform.publish(input, commandWithUnknownKeys(100000));
  const auto sent = std::chrono::steady_clock::now();
  platform.publish(input, SwitchCommand(kSimBreaker, 1));
  // Decoding that grew with the square of the keys held this up for about 25 s.
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 1), 10s))
      << "the command after the large body was not carried out";
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
  std::printf("[ keys     ] the command after a body of 100000 keys reported after %.2f s\n", took.count());
}

}  // namespace
}  // namespace faults
