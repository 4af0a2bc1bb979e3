// Frame pairs copied from a log, decoded offline as `iot-trace decode` does:
// one pair per driver type, then answers each fault makes unreadable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "iot-trace/decode.h"

namespace iot_trace {
namespace {

// One offline decode: vendor and product pick the driver, frame and answer are hex, and line is
// the expected text output.
struct Case {
  const char* name;
  uint16_t vendor;
  uint16_t product;
  const char* uri;  // empty: from the frame
  const char* frame;
  // Empty when the query gets no answer, as in the ControlFrame case.
  const char* answer;
  const char* line;
};

class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, PrintsTheQuestionAndTheDriversReadingOrWhyThereIsNone) {
  const Case& c = GetParam();
  // error stays empty whenever a driver is found and its address accepted; a fault in the answer
  // shows in the line instead.
  const OfflineResult result = DecodeOffline({c.vendor, c.product, c.uri, c.frame, c.answer});
  ASSERT_EQ(result.error, "");
  // With false, FormatText prints no colour codes.
  EXPECT_EQ(FormatText(result.exchange, false), c.line);
}

// Answers of the slave at address 1 (the meter: serial number 123456789012).
const Case kDrivers[] = {
    {"UEZ3SINGLE", 8, 1, "", "010400070001800b", "010402000178f0",
     "#1 UEZ3SINGLE    decode    read input registers 0x0007 x1 -> on, in local mode"},
    {"UEZ3THREE", 8, 2, "", "0104003b00014007", "010402000238f1",
     "#1 UEZ3THREE     decode    read input registers 0x003b x1 -> off, not in local mode"},
    {"JLIB563", 7, 1, "", "01030010000185cf", "01030200017984",
     "#1 JLIB563       decode    read holding registers 0x0010 x1 -> off, in local mode"},
    {"STB1L125", 5, 1, "", "010100010001ac0a", "010101019048",
     "#1 STB1L125      decode    read coils 0x0001 x1 -> on, in local mode"},
    {"Elves9M", 10, 1, "", "010302b40001c594", "01030200117848",
     "#1 Elves9M       decode    read holding registers 0x02b4 x1 -> off, in local mode"},
    {"MqiThreePhase", 11, 1, "", "01030008000105c8", "01030200017984",
     "#1 MqiThreePhase decode    read holding registers 0x0008 x1 -> on, in local mode"},
    {"DtSeries", 12, 1, "", "5500010102019c82", "550001010132dc67",
     "#1 DtSeries      decode    read position -> at 50 %, in local mode"},
    {"DDSU6606", 6, 1, "", "fefefefe68129078563412681104333333336716", "fefe681290785634126891083333333345673433fe16",
     "#1 DDSU6606      decode    read data 00000000 (active energy total) of meter 123456789012 -> energy 134.12 kWh"},
    {"DTSU6866", 9, 1, "", "010300000002c40b", "0103040001e240e2a3",
     "#1 DTSU6866      decode    read holding registers 0x0000 x2 -> energy 1234.56 kWh"},
    {"DWR01", 2, 10, "", "010300000001840a", "01030200017984",
     "#1 DWR01         decode    read holding registers 0x0000 x1 -> leak 1"},
    {"RsWS", 2, 8, "", "010300000002c40b", "010304025dff9c2bc0",
     "#1 RsWS          decode    read holding registers 0x0000 x2 -> humidity 60.5 %, temperature -10.0 °C"},
    {"RsYG", 2, 9, "", "010300030001740a", "0103020003f845",
     "#1 RsYG          decode    read holding registers 0x0003 x1 -> smoke 1"},
    {"RsKtcNo1Y1", 2, 12, "", "010600bd0001d82e", "010600bd0001d82e",
     "#1 RsKtcNo1Y1    decode    write register 0x00bd = 0x0001 -> mode 5"},
    {"EN512", 1, 1, "", "010300020007a5c8", "01030e0190001400320023004100fa01c2ace9",
     "#1 EN512         decode    read holding registers 0x0002 x7 -> ch2o 20 µg/m³, co2 400 ppm, humidity 45.0 %, "
     "pm10 65 µg/m³, pm2.5 35 µg/m³, temperature 25.0 °C, tvoc 50 µg/m³"},
};

// Each case's name becomes the test name's suffix, so names must be unique in the table and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(OnePairPerDriverType, DecodeTable, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// Each fault pairs a query with an answer the driver cannot read; the line gives the tool's reason
// and then, in brackets, the driver's own message. The last case is a control frame with no
// answer, so its line has no arrow.
const Case kFaults[] = {
    {"Checksum", 8, 1, "", "010400070001800b", "0104020001b931",
     "#1 UEZ3SINGLE    decode    read input registers 0x0007 x1 -> FAILED: checksum: CRC of the frame is f078, it "
     "carries 31b9 [driver: crc check failed]"},
    {"ExceptionCode", 8, 1, "", "010400070001800b", "018402c2c1",
     "#1 UEZ3SINGLE    decode    read input registers 0x0007 x1 -> FAILED: exception code 0x02: illegal data address "
     "[driver: read register failed. 功能码使用错误或写入数据有误]"},
    {"ExceptionCodeInTheDriversOwnWords", 7, 1, "", "01030010000185cf", "018302c0f1",
     "#1 JLIB563       decode    read holding registers 0x0010 x1 -> FAILED: exception code 0x02: illegal data address "
     "[driver: read register failed. errCode:invalid variable addr]"},
    {"AnotherSlavesAddress", 8, 1, "", "010400070001800b", "02040200013cf0",
     "#1 UEZ3SINGLE    decode    read input registers 0x0007 x1 -> FAILED: answer from address 2, the query was for 1 "
     "[driver: dev addr of data:2 != dev addr of cur:1; crc check failed]"},
    {"AnotherCurtainsAddress", 12, 1, "", "5500010105019eb2", "550002010102dc73",
     "#1 DtSeries      decode    read run state -> FAILED: answer from address 2, the query was for 1 [driver: dev "
     "addr of data:2 != dev addr of cur:1; crc check failed]"},
    {"AnotherMetersAddress", 6, 1, "", "fefefefe68129078563412681104333333336716",
     "fefe681390785634126891083333333345673433ff16",
     "#1 DDSU6606      decode    read data 00000000 (active energy total) of meter 123456789012 -> FAILED: answer from "
     "meter 123456789013, the query was for 123456789012 [driver: sn check failed; check msg failed]"},
    {"MetersErrorAnswer", 6, 1, "", "fefefefe68129078563412681104333333336716", "fefe6812907856341268d101358d16",
     "#1 DDSU6606      decode    read data 00000000 (active energy total) of meter 123456789012 -> no values; FAILED: "
     "error answer 0xd1, error byte 0x02: no data requested [driver: invalid cmd :d1]"},
    {"AQueryTheModelNeverSends", 8, 1, "", "010400080001b008", "010402000178f0",
     "#1 UEZ3SINGLE    decode    read input registers 0x0008 x1 -> FAILED: the query is none of the UEZ3SINGLE "
     "driver's, so its answer cannot be read"},
    {"ControlFrame", 8, 1, "", "010601d00001480f", "", "#1 UEZ3SINGLE    decode    write register 0x01d0 = 0x0001"},
};

// The same naming rule holds here; the Faults prefix keeps these apart from the driver cases.
INSTANTIATE_TEST_SUITE_P(Faults, DecodeTable, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeJson, CarriesTheValuesAsTheAdapterReportsThemAndTheErrorKind) {
  // ordered_json keeps keys in the order emitted, so the values dump below can be compared as
  // text; the failed case needs no key order.
  const auto decoded = nlohmann::ordered_json::parse(
      FormatJson(DecodeOffline({8, 1, "", "010400070001800b", "010402000178f0"}).exchange));
  EXPECT_EQ(decoded["request"]["function"], 4);
  EXPECT_EQ(decoded["request"]["register"], 7);
  EXPECT_EQ(decoded["request"]["count"], 1);
  // The values sit under the model's key, as the adapter reports them.
  EXPECT_EQ(decoded["answer"]["values"].dump(), R"({"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})");
  EXPECT_TRUE(decoded["error"].is_null());

  const auto failed =
      nlohmann::json::parse(FormatJson(DecodeOffline({8, 1, "", "010400070001800b", "0104020001b931"}).exchange));
  // A failed answer has an error kind and no values key.
  EXPECT_EQ(failed["error"]["kind"], "checksum");
  EXPECT_FALSE(failed["answer"].contains("values"));
}

TEST(DecodeText, ColouredOnlyWhenAskedValuesGreenFailuresRed) {
  const Exchange good = DecodeOffline({8, 1, "", "010400070001800b", "010402000178f0"}).exchange;
  const Exchange bad = DecodeOffline({8, 1, "", "010400070001800b", "0104020001b931"}).exchange;
  // Values are wrapped in green and failures in bold red; with false, no escape character appears
  // at all.
  EXPECT_NE(FormatText(good, true).find("\x1b[32mon, in local mode\x1b[0m"), std::string::npos);
  EXPECT_NE(FormatText(bad, true).find("\x1b[1;31mFAILED: checksum"), std::string::npos);
  EXPECT_EQ(FormatText(bad, false).find('\x1b'), std::string::npos);
}

TEST(DecodeOffline, SaysWhyThereIsNoDriver) {
  // Without a driver, error names the vendor and product; an address outside 1 to 255 is refused
  // with the driver's own message.
  EXPECT_EQ(DecodeOffline({3, 1, "", "010400070001800b", ""}).error, "no driver for vendor 3 product 1");
  EXPECT_EQ(DecodeOffline({8, 1, "modbus://300", "010400070001800b", ""}).error,
            "address \"modbus://300\" refused: addr is error (set addr:300 is invalid, must be in [1-255])");
}

}  // namespace
}  // namespace iot_trace
