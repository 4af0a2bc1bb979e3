#include "adapter/lib/product/modbus_frame.h"

#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "adapter/lib/product/crc.h"
#include "support/log_capture.h"

namespace adapter::product {
namespace {

using breaker_testing::upper;
using breaker_testing::withCrc;
using breaker_testing::withSwappedCrc;
using log::Level;
using testing_support::LogCapture;

TEST(CrcTest, TableAndCheckValue) {
  EXPECT_EQ(kCRCTable[0], 0x0000);
  EXPECT_EQ(kCRCTable[1], 0xC0C1);
  EXPECT_EQ(kCRCTable[0x80], 0xA001);
  EXPECT_EQ(kCRCTable[255], 0x4040);
  const std::string check = "123456789";
  const Bytes bytes(check.begin(), check.end());
  EXPECT_EQ(crc16(bytes), 0x4B37);
  EXPECT_EQ(getCRC(bytes), (std::array<uint8_t, 2>{0x37, 0x4B}));
}

TEST(BuildRequestTest, FramesOfTheBreakers) {
  struct Case {
    uint8_t function;
    uint16_t reg;
    uint16_t value;
    std::string text;
  };
  const Case cases[] = {
      {0x04, 0x0007, 0x0001, "010400070001800b"}, {0x04, 0x0018, 0x0002, "010400180002f1cc"},
      {0x06, 0x01D0, 0x0001, "010601d00001480f"}, {0x06, 0x01D0, 0x0004, "010601d00004880c"},
      {0x04, 0x003B, 0x0001, "0104003b00014007"}, {0x06, 0x0250, 0x0001, "01060250000149a3"},
      {0x06, 0x0250, 0x0004, "01060250000489a0"}, {0x03, 0x0010, 0x0001, "01030010000185cf"},
      {0x03, 0x002F, 0x0002, "0103002f0002f5c2"}, {0x06, 0x0080, 0x0155, "010600800155498d"},
      {0x06, 0x0080, 0x0255, "010600800255497d"}, {0x06, 0x0081, 0x01AA, "0106008101aa580d"},
      {0x06, 0x0081, 0x02AA, "0106008102aa58fd"}, {0x01, 0x0001, 0x0001, "010100010001ac0a"},
      {0x04, 0x000E, 0x0002, "0104000e00021008"}, {0x05, 0x0001, 0xFF00, "01050001ff00ddfa"},
      {0x05, 0x0001, 0x0000, "0105000100009c0a"}, {0x03, 0x02B4, 0x0001, "010302b40001c594"},
      {0x03, 0x0011, 0x0002, "010300110002940e"}, {0x06, 0x0161, 0x270F, "01060161270f821c"},
      {0x06, 0x015F, 0x270F, "0106015f270fe3d0"}, {0x03, 0x0008, 0x0001, "01030008000105c8"},
      {0x05, 0x00AB, 0xFF00, "010500abff00fdda"}, {0x05, 0x00AA, 0xFF00, "010500aaff00ac1a"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildRequest(1, c.function, c.reg, c.value), c.text);
  EXPECT_EQ(buildRequest(0xFF, 0x03, 0x0010, 0x0001), withCrc("ff0300100001"));
}

int refusedReads = 0;
void countRefusedRead(const Bytes&) { ++refusedReads; }

// A driver that goes on after a decoding error, checks 5 bytes first and
// knows the exception answer 0x84.
const AnswerChecks kLenient{false, 5, 0x84, countRefusedRead, 3, false, "dev addr of data:%d != dev addr of cur:%d"};
// A driver that stops at a decoding error and needs 7 bytes in crcCheck.
const AnswerChecks kStrict{true, 0, std::nullopt, nullptr, 7, true, "data addr:%d != save addr:%d"};

struct AnswerCase {
  const char* name;
  const AnswerChecks* checks;
  std::string text;
  std::optional<std::string> readable;  // hex of the bytes handed on
  std::vector<std::string> logs;
};

TEST(ValidateAnswerTest, Cases) {
  const std::string good = withCrc("0104020101");
  const AnswerCase cases[] = {
      {"lower case", &kLenient, good, good, {}},
      {"upper case", &kLenient, upper(good), good, {}},
      {"extra digit, go on", &kLenient, good + "0", good, {"decode failed"}},
      {"extra digit, stop", &kStrict, withCrc("0103020101") + "0", std::nullopt, {"decode failed"}},
      {"bad digit, go on", &kLenient, good + "zz", good, {"decode failed"}},
      {"short before crcCheck", &kLenient, "01040201", std::nullopt, {"recv invalid data, len:4"}},
      {"empty", &kLenient, "", std::nullopt, {"recv invalid data, len:0"}},
      {"short in crcCheck",
       &kStrict,
       withCrc("01030201"),
       std::nullopt,
       {"recv invalid data, len:6", "crc check failed"}},
      {"other address",
       &kLenient,
       withCrc("0204020101"),
       std::nullopt,
       {"dev addr of data:2 != dev addr of cur:1", "crc check failed"}},
      {"other address, strict",
       &kStrict,
       withCrc("0203020101"),
       std::nullopt,
       {"data addr:2 != save addr:1", "crc check failed"}},
      {"swapped crc", &kLenient, withSwappedCrc("0104020101"), std::nullopt, {"crc check failed"}},
      {"exception unknown to the driver",
       &kStrict,
       withCrc("018302"),
       std::nullopt,
       {"recv invalid data, len:5", "crc check failed"}},
  };
  for (const AnswerCase& c : cases) {
    LogCapture logs;
    const std::optional<Bytes> answer = validateAnswer(c.text, 1, *c.checks);
    EXPECT_EQ(answer ? std::optional(utils::HexEncode(*answer)) : std::nullopt, c.readable) << c.name;
    std::vector<std::string> logged;
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.level, Level::Warn) << c.name;
      logged.push_back(line.text);
    }
    EXPECT_EQ(logged, c.logs) << c.name;
  }
}

TEST(ValidateAnswerTest, ExceptionAnswerIsReportedBeforeAddressAndCrc) {
  LogCapture logs;
  refusedReads = 0;
  EXPECT_EQ(validateAnswer(withSwappedCrc("078402"), 1, kLenient), std::nullopt);
  EXPECT_EQ(refusedReads, 1);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RegisterValueTest, ReadsBigEndianDataAfterTheByteCount) {
  const Bytes answer{0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(registerValue(answer), 0x1234);
  EXPECT_EQ(doubleRegisterValue(answer), 0x12345678u);
  EXPECT_EQ(doubleRegisterValue(Bytes{0x01, 0x03, 0x04, 0x12, 0x34, 0x56}), std::nullopt);
  EXPECT_EQ(registerValue(Bytes{0x01, 0x03, 0x02, 0x12}), std::nullopt);
}

}  // namespace
}  // namespace adapter::product
