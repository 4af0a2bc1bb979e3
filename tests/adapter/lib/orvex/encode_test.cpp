/*
 * Checks the exact text Marshal produces for the orvex records: which absent members are omitted
 * and which are written as null, member order, map key order, escaping, and that a non-finite
 * number fails. Where a record round-trips, the encoded text is fed back to Unpack and must give
 * an equal record.
 */
#include "adapter/lib/orvex/json_encode.h"

#include <gtest/gtest.h>

namespace adapter::orvex {
namespace {

// Reports a failed Marshal as a test failure but still returns the text, so the caller's
// comparison shows what came out.
std::string encode(const auto& record) {
  auto [text, error] = Marshal(record);
  EXPECT_FALSE(error) << error.text();
  return text;
}

TEST(EncodeTest, StatusMembersAreOmittedOrNullAsEachRecordMarks) {
  IOTStatus bare;
  bare.SubID.ID = 4;
  // Status records that are not set are left out entirely.
  EXPECT_EQ(encode(bare), R"({"id":4})");

  IOTStatus meter = bare;
  meter.SMeterStatus = SmartMeterStatus{12.34};
  EXPECT_EQ(encode(meter), R"({"id":4,"meter":{"positive_power":12.34}})");

  IOTStatus breaker = bare;
  breaker.SPAirSwitchStatus = SinglePhaseAirSwitchStatus{1, std::nullopt, std::nullopt};
  // Inside singlePhaseAS every unset member is written as null. curtain, by contrast, omits its
  // unset switch yet writes local_opt as null.
  EXPECT_EQ(encode(breaker), R"({"id":4,"singlePhaseAS":{"switch":1,"local_opt":null,"power":null}})");

  IOTStatus curtain = bare;
  curtain.CurtainStatus = CurtainSwitchStatus{std::nullopt, 40, std::nullopt};
  EXPECT_EQ(encode(curtain), R"({"id":4,"curtain":{"percent":40,"local_opt":null}})");
}

TEST(EncodeTest, EveryStatusMemberInRecordOrder) {
  IOTStatus status;
  status.SubID.ID = 65535;
  status.CurtainStatus = CurtainSwitchStatus{2, 100, true};
  status.WaterSensorStatus = WaterSensorStatus{1};
  status.SmokeAlarmStatus = SmokeAlarmStatus{};
  status.InfraredEmitterStatus = InfraredEmitterStatus{3};
  status.RelayStatus = RelayStatus{};
  status.SMeterStatus = SmartMeterStatus{};
  status.SPAirSwitchStatus = SinglePhaseAirSwitchStatus{0, false, 18446744073709551615u};
  // Members come out in a fixed record order, not the order they were assigned.
  // Default-constructed records write null for optional members and 0 for relay's power.
  EXPECT_EQ(encode(status),
            R"({"id":65535,"singlePhaseAS":{"switch":0,"local_opt":false,"power":18446744073709551615},)"
            R"("meter":{"positive_power":null},"relay":{"switch":null,"power":0},"infrared_emitter":{"mode_id":3},)"
            R"("smoke":{"status":null},"water":{"status":1},"curtain":{"switch":2,"percent":100,"local_opt":true}})");

  IOTStatus decoded;
  ASSERT_FALSE(decoded.Unpack(encode(status)));
  EXPECT_EQ(decoded, status);
}

TEST(EncodeTest, ControlCommandsOmitEveryAbsentMember) {
  IOTCtrl ctrl;
  ctrl.SubID.ID = 3;
  ctrl.SPAirSwitch = SinglePhaseAirSwitchCtrl{1, std::nullopt};
  ctrl.Curtain = CurtainSwitchCtrl{};
  // Every absent control member is left out, and a curtain with nothing set becomes an empty
  // object.
  EXPECT_EQ(encode(ctrl), R"({"id":3,"singlePhaseAS":{"switch":1},"curtain":{}})");
}

TEST(EncodeTest, ReadingsAreWrittenInAscendingByteOrderOrAsNull) {
  DevEnvStatus env;
  // Readings that were never set encode as null.
  EXPECT_EQ(encode(env), R"({"envs":null})");
  env.Envs = Readings{{"pm10", 35}, {"co2", 800}, {"Zeta", -1}, {"\xc3\xa9t\xc3\xa9", 2}};
  // Keys are sorted by byte value: uppercase "Zeta" comes before the lowercase keys, and the key
  // starting with multi-byte UTF-8 comes last.
  EXPECT_EQ(encode(env), "{\"envs\":{\"Zeta\":-1,\"co2\":800,\"pm10\":35,\"\xc3\xa9t\xc3\xa9\":2}}");
}

TEST(EncodeTest, TransferRecordEscapesItsText) {
  TTMsg msg;
  msg.SubID.ID = 2;
  msg.ResIndex = 255;
  msg.Msg = "01&<>";
  EXPECT_EQ(encode(msg), R"({"id":2,"resIndex":255,"msg":"01\u0026\u003c\u003e"})");
}

TEST(EncodeTest, ConfigurationListRoundTrips) {
  IOTConfigList list;
  list.List = {{1, 2, "name", 3, 4, "rtu://1"}};
  list.IRDevModes = {{9, {{1, "cool"}}}};
  std::string text = encode(list);
  EXPECT_EQ(text, R"({"iots":[{"id":1,"type":2,"name":"name","vID":3,"pID":4,"uri":"rtu://1"}],)"
                  R"("irDevModes":[{"id":9,"mode":[{"id":1,"modeName":"cool"}]}]})");
  IOTConfigList decoded;
  ASSERT_FALSE(decoded.Unpack(text));
  EXPECT_EQ(decoded.List, list.List);
  EXPECT_EQ(decoded.IRDevModes, list.IRDevModes);
}

TEST(EncodeTest, NonFiniteReadingIsAnEncodingError) {
  IOTStatus status;
  status.SMeterStatus = SmartMeterStatus{std::numeric_limits<double>::quiet_NaN()};
  auto [text, error] = Marshal(status);
  EXPECT_TRUE(error);
  // On failure the text is empty rather than partly written.
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace adapter::orvex
