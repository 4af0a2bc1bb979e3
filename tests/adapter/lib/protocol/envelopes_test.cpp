#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "adapter/lib/protocol/app_state.h"
#include "adapter/lib/protocol/reports.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/protocol/transfer_msg.h"
#include "support/wall_clock.h"

namespace adapter::protocol {
namespace {

// A key for tests only; deployments bring their own.
constexpr const char* kTestKey = "k3y-for-tests";
const sign::Signer signer(kTestKey);

struct Packed {
  std::string topic;
  std::string body;
};

Packed pack(IMsg& msg, const std::string& id) {
  mqtt::Message message;
  auto [body, error] = msg.PackMQTTMsg(id, message);
  EXPECT_FALSE(error) << error.text();
  EXPECT_EQ(message.Body, "") << "packing must not set the body";
  return {message.Topic, body};
}

// Computed here with the MD5 primitive directly, apart from the code under test.
std::string referenceMd5(const std::string& text) {
  unsigned char digest[16];
  EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned char b : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

TEST(EnvelopeTest, HelloAndWillCarryZeroAuthKeys) {
  const std::pair<const char*, std::string> cases[] = {
      {kAPPStateOnline,
       R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"adapter"})"},
      {kAPPStateOffline,
       R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"offline","app_name":"adapter"})"},
  };
  for (const auto& [state, body] : cases) {
    APPStateInfo info;
    info.State = state;
    info.Name = kAPPNameAdapter;
    Packed packed = pack(info, "ignored");
    EXPECT_EQ(packed.topic, "/app/orvex/state/AppStateReport");
    EXPECT_EQ(packed.body, body);
  }
}

TEST(EnvelopeTest, TransferMessageIsSignedForItsTopic) {
  auto msg = NewTransferMsg(signer, 5, 7, "0103000a0001a408");
  int64_t before = testing_support::WallClockSeconds();
  Packed packed = pack(*msg, "gw1");
  int64_t after = testing_support::WallClockSeconds();

  EXPECT_EQ(packed.topic, "/orvex/device/control/gw1/TTMsg");
  auto json = nlohmann::ordered_json::parse(packed.body);
  int64_t ts = json.at("ts").get<int64_t>();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  std::string token = referenceMd5(kTestKey + std::to_string(ts) + "/orvex/device/control/gw1/TTMsg");
  EXPECT_EQ(packed.body, R"({"primative":"TTMsg","ts":)" + std::to_string(ts) + R"(,"ver":3,"token":")" + token +
                             R"(","id":5,"resIndex":7,"msg":"0103000a0001a408"})");
  EXPECT_EQ(msg->Head.Auth.SignTime, ts);
  EXPECT_EQ(msg->Head.Auth.Token, token);
}

TEST(EnvelopeTest, TransferMessageIsSignedAfreshOnEveryPacking) {
  auto msg = NewTransferMsg(signer, 1, 0, "00");
  msg->Head.Auth = Auth{12, 9, "stale"};
  Packed packed = pack(*msg, "gw2");
  EXPECT_GE(msg->Head.Auth.SignTime, testing_support::WallClockSeconds() - 5);
  EXPECT_EQ(msg->Head.Auth.ProtocolVer, 3);
  EXPECT_EQ(msg->Head.Auth.Token, sign::Token(kTestKey, msg->Head.Auth.SignTime, packed.topic));
}

TEST(EnvelopeTest, TokenMatchesAKnownDigest) {
  // md5("k3y-for-tests1700000000/orvex/device/control/gw1/TTMsg")
  EXPECT_EQ(sign::Token(kTestKey, 1700000000, "/orvex/device/control/gw1/TTMsg"),
            referenceMd5("k3y-for-tests1700000000/orvex/device/control/gw1/TTMsg"));
  auto [ts, token] = sign::Signer(kTestKey).GetString("/t");
  EXPECT_EQ(token, referenceMd5(kTestKey + std::to_string(ts) + "/t"));
}

TEST(EnvelopeTest, FrameTextIsEscapedInsideMsg) {
  auto msg = NewTransferMsg(signer, 2, 1, "a&b<c>");
  Packed packed = pack(*msg, "gw1");
  EXPECT_NE(packed.body.find(R"("msg":"a\u0026b\u003cc\u003e"})"), std::string::npos) << packed.body;
}

TEST(EnvelopeTest, StatusReportFlattensTheRecordAfterOnline) {
  orvex::IOTStatus bare;
  bare.SubID.ID = 4;
  orvex::IOTStatus meter = bare;
  meter.SMeterStatus = orvex::SmartMeterStatus{12.34};
  orvex::IOTStatus breaker = bare;
  breaker.SPAirSwitchStatus = orvex::SinglePhaseAirSwitchStatus{1, std::nullopt, std::nullopt};
  orvex::IOTStatus curtain = bare;
  curtain.CurtainStatus = orvex::CurtainSwitchStatus{std::nullopt, 40, std::nullopt};

  const std::tuple<bool, orvex::IOTStatus, std::string> cases[] = {
      {true, bare, R"({"primative":"IotStatus","online":true,"id":4})"},
      {false, bare, R"({"primative":"IotStatus","online":false,"id":4})"},
      {true, meter, R"({"primative":"IotStatus","online":true,"id":4,"meter":{"positive_power":12.34}})"},
      {true, breaker,
       R"({"primative":"IotStatus","online":true,"id":4,"singlePhaseAS":{"switch":1,"local_opt":null,"power":null}})"},
      {true, curtain, R"({"primative":"IotStatus","online":true,"id":4,"curtain":{"percent":40,"local_opt":null}})"},
  };
  for (const auto& [online, status, body] : cases) {
    auto msg = NewIOTStatus(online, status);
    Packed packed = pack(*msg, "gw1");
    EXPECT_EQ(packed.topic, "/orvex/device/report/gw1/IotStatus");
    EXPECT_EQ(packed.body, body);
  }
}

TEST(EnvelopeTest, EnvironmentReportSortsReadingsAndHasNoId) {
  auto msg = NewDevEnvsStatus(orvex::Readings{{"pm10", 35}, {"co2", 800}});
  EXPECT_EQ(msg->Head.Primitive.Primitive, "ThirdPartEnvsReport");
  Packed packed = pack(*msg, "gw9");
  EXPECT_EQ(packed.topic, "/orvex/device/report/gw9/ThirdPartEnvsReport");
  EXPECT_EQ(packed.body, R"({"primative":"ThirdPartEnvsReport","envs":{"co2":800,"pm10":35}})");

  auto empty = NewDevEnvsStatus(std::nullopt);
  EXPECT_EQ(pack(*empty, "gw9").body, R"({"primative":"ThirdPartEnvsReport","envs":null})");
}

TEST(EnvelopeTest, EncodingErrorGivesAnEmptyBodyButStillATopic) {
  orvex::IOTStatus status;
  status.SMeterStatus = orvex::SmartMeterStatus{std::numeric_limits<double>::infinity()};
  auto msg = NewIOTStatus(true, status);
  mqtt::Message message;
  auto [body, error] = msg->PackMQTTMsg("gw1", message);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.text(), "json: unsupported value: +Inf");
  EXPECT_EQ(body, "");
  EXPECT_EQ(message.Topic, "/orvex/device/report/gw1/IotStatus");
}

}  // namespace
}  // namespace adapter::protocol
