/*
 * Tests Unpack on the orvex records, which parses a JSON body into the record's members and
 * returns an Error that is false on success. The cases cover keys matched without regard to case,
 * where an exact match wins, and null or missing members. They also cover full-width integers,
 * range and type errors whose text names the dotted field path and target type, and malformed
 * bodies that must fail without throwing. Ill-formed text is read as U+FFFD, and a failing body
 * leaves the record unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/power.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/orvex/ttmsg.h"

namespace adapter::orvex {
namespace {

TEST(DecodeTest, ControlBodyWithEnvelopeKeyDecodesTheCurtainCommandOnly) {
  IOTCtrl ctrl;
  // Keys the record does not use, such as primative and ts, do not cause an error. Only the
  // curtain command is filled, and every other command stays absent.
  ASSERT_FALSE(ctrl.Unpack(R"({"primative":"IotCtrl","ts":1,"id":3,"curtain":{"percent":40}})"));
  EXPECT_EQ(ctrl.SubID.ID, 3);
  ASSERT_TRUE(ctrl.Curtain);
  // percent becomes a present optional, while switch and local_opt, missing from the body, stay
  // absent.
  EXPECT_EQ(ctrl.Curtain->Percent, std::optional<uint8_t>(40));
  EXPECT_FALSE(ctrl.Curtain->Switch);
  EXPECT_FALSE(ctrl.Curtain->LocalOpt);
  EXPECT_FALSE(ctrl.SPAirSwitch);
  EXPECT_FALSE(ctrl.RelayCtrl);
  EXPECT_FALSE(ctrl.InfraredEmitterCtrl);
}

TEST(DecodeTest, ConfigurationListDecodesEveryMember) {
  IOTConfigList list;
  ASSERT_FALSE(list.Unpack(R"({"primative":"IotCfg","iots":[
      {"id":1,"type":2,"name":"breaker","vID":3,"pID":4,"uri":"rtu://1"},
      {"id":65535,"type":0,"name":"","vID":0,"pID":0,"uri":""}],
      "irDevModes":[{"id":9,"mode":[{"id":255,"modeName":"cool"}]}]})"));
  ASSERT_EQ(list.List.size(), 2u);
  // The first entry is compared whole through IOTConfig's equality. The second checks that 65535,
  // the largest uint16, is accepted.
  EXPECT_EQ(list.List[0], (IOTConfig{1, 2, "breaker", 3, 4, "rtu://1"}));
  EXPECT_EQ(list.List[1].ID, 65535);
  ASSERT_EQ(list.IRDevModes.size(), 1u);
  EXPECT_EQ(list.IRDevModes[0], (InfraredEmitterMode{9, {{255, "cool"}}}));
}

// A body with no irDevModes and one with irDevModes null both give an empty list, as does a body
// with no iots.
TEST(DecodeTest, MissingOrNullListsDecodeAsEmpty) {
  const char* bodies[] = {R"({"iots":[{"id":1}]})", R"({"iots":[{"id":1}],"irDevModes":null})"};
  for (const char* body : bodies) {
    IOTConfigList list;
    ASSERT_FALSE(list.Unpack(body)) << body;
    EXPECT_EQ(list.List.size(), 1u);
    EXPECT_TRUE(list.IRDevModes.empty());
  }
  IOTConfigList none;
  ASSERT_FALSE(none.Unpack(R"({"primative":"IotCfg","irDevModes":[]})"));
  EXPECT_TRUE(none.List.empty());
}

TEST(DecodeTest, KeysMatchWithoutRegardToCaseAndAnExactKeyWins) {
  TTMsg msg;
  ASSERT_FALSE(msg.Unpack(R"({"Primative":"TTMsg","ID":7,"RESINDEX":9,"Msg":"0a0b"})"));
  EXPECT_EQ(msg.SubID.ID, 7);
  EXPECT_EQ(msg.ResIndex, 9);
  EXPECT_EQ(msg.Msg, "0a0b");

  // The exact key wins wherever it stands: "id" gives 2 whether it comes before or after "ID".
  // When only folded matches exist, the last one counts, e.g. Id 1 then ID 3 gives 3.
  const std::pair<const char*, uint16_t> cases[] = {
      {R"({"Id":1,"id":2})", 2},        {R"({"id":2,"ID":1})", 2},
      {R"({"Id":1,"ID":3})", 3},  // among folded matches the last one counts
      {R"({"id":1,"id":2})", 2},  // a repeated key: the last one counts
      {R"({"Id":1,"iD":2,"Id":3})", 3},
  };
  for (const auto& [body, id] : cases) {
    TTMsg m;
    ASSERT_FALSE(m.Unpack(body)) << body;
    EXPECT_EQ(m.SubID.ID, id) << body;
  }
}

TEST(DecodeTest, NullLeavesMembersAbsentOrZero) {
  IOTStatus status;
  // A null id becomes 0, and null optional members inside singlePhaseAS stay absent. A null meter
  // leaves that whole record absent, and relay's non-optional power becomes 0.
  ASSERT_FALSE(status.Unpack(
      R"({"id":null,"singlePhaseAS":{"switch":null,"local_opt":true,"power":null},"meter":null,"relay":{"power":null}})"));
  EXPECT_EQ(status.SubID.ID, 0);
  ASSERT_TRUE(status.SPAirSwitchStatus);
  EXPECT_EQ(*status.SPAirSwitchStatus, (SinglePhaseAirSwitchStatus{std::nullopt, true, std::nullopt}));
  EXPECT_FALSE(status.SMeterStatus);
  ASSERT_TRUE(status.RelayStatus);
  EXPECT_EQ(status.RelayStatus->Power, 0u);
}

TEST(DecodeTest, FullWidthValuesDecode) {
  IOTStatus status;
  // The extremes must be kept exactly: 255 for a uint8, the largest uint64 and uint32, and a
  // positive_power written as integer 12, which is read as 12.0.
  ASSERT_FALSE(status.Unpack(
      R"({"id":65535,"singlePhaseAS":{"switch":255,"power":18446744073709551615},"meter":{"positive_power":12},"relay":{"switch":0,"power":4294967295}})"));
  EXPECT_EQ(status.SPAirSwitchStatus->Switch, std::optional<uint8_t>(255));
  EXPECT_EQ(status.SPAirSwitchStatus->Power, std::optional<uint64_t>(18446744073709551615u));
  EXPECT_EQ(status.SMeterStatus->PositivePower, std::optional<double>(12.0));
  EXPECT_EQ(status.RelayStatus->Power, 4294967295u);

  DevEnvStatus env;
  // The int64 minimum and maximum survive, and a null reading is stored as 0 under its key.
  ASSERT_FALSE(env.Unpack(R"({"envs":{"pm10":-9223372036854775808,"co2":9223372036854775807,"tvoc":null}})"));
  EXPECT_EQ(env.Envs, (Readings{{"co2", INT64_MAX}, {"pm10", INT64_MIN}, {"tvoc", 0}}));
}

struct FailureCase {
  std::string record;
  std::string body;
  std::string error;
};

// Maps a case's record name to a fresh record; any other name, TTMsg included, gives a TTMsg.
std::unique_ptr<IMessage> makeRecord(const std::string& name) {
  if (name == "IOTConfigList") return std::make_unique<IOTConfigList>();
  if (name == "IOTCtrl") return std::make_unique<IOTCtrl>();
  if (name == "IOTStatus") return std::make_unique<IOTStatus>();
  if (name == "DevEnvStatus") return std::make_unique<DevEnvStatus>();
  if (name == "RfPower") return std::make_unique<RfPower>();
  if (name == "IOTPowerClean") return std::make_unique<IOTPowerClean>();
  return std::make_unique<TTMsg>();
}

TEST(DecodeTest, OutOfRangeFractionalOrMistypedValuesFailTheWholeBody) {
  // Each body is rejected with an exact message. Field paths are dotted without array indexes,
  // e.g. iots.id for the second entry. 3.0 fails as "number 3", so a fractional form is refused
  // even when its value is whole. 2^63 is one past the int64 maximum, and a top-level array or
  // null names the record type.
  const FailureCase cases[] = {
      {"IOTConfigList", R"({"iots":[{"id":1},{"id":65536}]})",
       "json: cannot unmarshal number 65536 into field iots.id of type uint16"},
      {"TTMsg", R"({"id":1,"resIndex":256,"msg":"00"})",
       "json: cannot unmarshal number 256 into field resIndex of type uint8"},
      {"TTMsg", R"({"id":1.5})", "json: cannot unmarshal number 1.5 into field id of type uint16"},
      {"TTMsg", R"({"id":3.0})", "json: cannot unmarshal number 3 into field id of type uint16"},
      {"TTMsg", R"({"id":-1})", "json: cannot unmarshal number -1 into field id of type uint16"},
      {"TTMsg", R"({"id":"3"})", "json: cannot unmarshal string into field id of type uint16"},
      {"TTMsg", R"({"msg":12})", "json: cannot unmarshal number 12 into field msg of type string"},
      {"IOTCtrl", R"({"id":1,"curtain":{"percent":300}})",
       "json: cannot unmarshal number 300 into field curtain.percent of type uint8"},
      {"IOTCtrl", R"({"curtain":5})", "json: cannot unmarshal number 5 into field curtain of type object"},
      {"IOTCtrl", R"({"singlePhaseAS":{"local_opt":1}})",
       "json: cannot unmarshal number 1 into field singlePhaseAS.local_opt of type bool"},
      {"IOTConfigList", R"({"iots":{}})", "json: cannot unmarshal object into field iots of type array"},
      {"IOTConfigList", R"({"irDevModes":[{"mode":[{"modeName":true}]}]})",
       "json: cannot unmarshal bool into field irDevModes.mode.modeName of type string"},
      {"IOTStatus", R"({"meter":{"positive_power":"1"}})",
       "json: cannot unmarshal string into field meter.positive_power of type float64"},
      {"DevEnvStatus", R"({"envs":{"co2":1.25}})", "json: cannot unmarshal number 1.25 into field envs of type int64"},
      {"DevEnvStatus", R"({"envs":[]})", "json: cannot unmarshal array into field envs of type map[string]int64"},
      {"RfPower", R"({"power":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field power of type int64"},
      {"IOTPowerClean", R"({"id":true})", "json: cannot unmarshal bool into field id of type uint16"},
      {"TTMsg", R"([{"id":1}])", "json: cannot unmarshal array into value of type TTMsg"},
      {"IOTCtrl", "null", "json: cannot unmarshal null into value of type IOTCtrl"},
  };
  for (const auto& c : cases) {
    auto record = makeRecord(c.record);
    Error error = record->Unpack(c.body);
    ASSERT_TRUE(error) << c.body;
    EXPECT_EQ(error.text(), c.error);
  }
}

TEST(DecodeTest, MalformedBodiesFailWithoutThrowing) {
  // The cases are an empty body, an unfinished body, trailing text, a stray high byte, a number
  // past double range, an embedded NUL and 100000 levels of nesting. The NUL case is built with an
  // explicit length so the byte is kept rather than ending the string.
  const std::string bodies[] = {
      "",
      "{",
      R"({"id":1} x)",
      "{\"id\":1,\xff}",
      R"({"id":1e400})",
      std::string("{\"id\":1,\0}", 10),
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const auto& body : bodies) {
    TTMsg msg;
    Error error;
    // Unpack must report every one of these as an Error rather than throw, including the deep
    // nesting.
    EXPECT_NO_THROW(error = msg.Unpack(body));
    ASSERT_TRUE(error) << body.substr(0, 20);
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the "json: " prefix.
    EXPECT_EQ(error.text().rfind("json: ", 0), 0u) << error.text();
  }
}

// Names written in a legacy code page, or a lone surrogate escape: such text
// is read as U+FFFD and the rest of the body stands.
TEST(DecodeTest, IllFormedTextIsReadAsReplacementCharacters) {
  // U+FFFD encoded as UTF-8.
  const std::string kReplacement = "\xEF\xBF\xBD";
  // Each byte of the four-byte legacy name becomes one replacement, and the cut-short sequence
  // gives two. A lone surrogate escape gives one replacement while the text after it stays, and a
  // valid surrogate pair becomes a single four-byte UTF-8 character.
  const std::pair<std::string, std::string> names[] = {
      {"\xb6\xcf\xd6\xd0", kReplacement + kReplacement + kReplacement + kReplacement},  // GBK
      {"a\xe4\xb8", "a" + kReplacement + kReplacement},                                 // a sequence cut short
      {"\\ud800x", kReplacement + "x"},
      {"\\udc00\\u0041", kReplacement + "A"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},  // a valid pair stays
      {"\\\\ud800", "\\ud800"},                // an escaped backslash, then plain text
  };
  for (const auto& [name, decoded] : names) {
    IOTConfigList list;
    const std::string body = R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":")" + name +
                             R"(","vID":8,"pID":1,"uri":"modbus://1"}]})";
    ASSERT_FALSE(list.Unpack(body)) << body;
    ASSERT_EQ(list.List.size(), 1u);
    EXPECT_EQ(list.List[0], (IOTConfig{1, 1, decoded, 8, 1, "modbus://1"})) << body;
  }
}

TEST(DecodeTest, FailedBodyLeavesTheRecordAsItWas) {
  TTMsg msg;
  msg.SubID.ID = 4;
  msg.Msg = "01";
  // resIndex -3 fails after id and msg have already been read. The members still hold 4 and "01",
  // so nothing is stored unless the whole body decodes.
  ASSERT_TRUE(msg.Unpack(R"({"id":5,"msg":"02","resIndex":-3})"));
  EXPECT_EQ(msg.SubID.ID, 4);
  EXPECT_EQ(msg.Msg, "01");
}

TEST(DecodeTest, ConfigurationsDifferingOnlyInNameAreDifferent) {
  // Two configurations that differ only in Name are unequal, so Name takes part in equality.
  IOTConfig a{1, 2, "a", 3, 4, "rtu://1"};
  IOTConfig b = a;
  EXPECT_EQ(a, b);
  b.Name = "b";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace adapter::orvex
