#include "adapter/lib/product/address.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace adapter::product {
namespace {

using log::Level;
using testing_support::LogCapture;

const AddressRange kRange{1, 255, kAddrRangeWarning255, true};

TEST(ParseDeviceAddressTest, Cases) {
  struct Case {
    std::string uri;
    std::optional<long> addr;
    std::string warning;
  };
  const Case cases[] = {
      {"modbus://1", 1, "recv addr :1"},
      {"modbus://255", 255, "recv addr :255"},
      {"modbus://+7", 7, "recv addr :7"},
      {"modbus://007", 7, "recv addr :7"},
      {"rtu://7", 7, "recv addr :7"},
      {"modbus://0", std::nullopt, "set addr:0 is invalid, must be in [1-255]"},
      {"modbus://256", std::nullopt, "set addr:256 is invalid, must be in [1-255]"},
      {"modbus://-1", std::nullopt, "set addr:-1 is invalid, must be in [1-255]"},
      {"modbus://99999999999999999999", std::nullopt, "set addr:99999999999999999999 is invalid, must be number"},
      {"modbus://7 ", std::nullopt, "set addr:7  is invalid, must be number"},
      {"modbus:// 7", std::nullopt, "set addr: 7 is invalid, must be number"},
      {"modbus://+-7", std::nullopt, "set addr:+-7 is invalid, must be number"},
      {"modbus://+", std::nullopt, "set addr:+ is invalid, must be number"},
      {"modbus://0x10", std::nullopt, "set addr:0x10 is invalid, must be number"},
      {"modbus://", std::nullopt, "set addr: is invalid, must be number"},
      {"tcp://10.0.0.2:502", std::nullopt, "set addr:10.0.0.2:502 is invalid, must be number"},
      {"7", std::nullopt, "set addr: is invalid, must be number"},
      {"modbus:7", std::nullopt, "uri failed :modbus:7"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(ParseDeviceAddress(c.uri, kRange), c.addr) << c.uri;
    EXPECT_EQ(logs.count(Level::Warn, c.warning), 1) << c.uri;
    EXPECT_EQ(logs.lines().size(), 1u) << c.uri;
  }
}

TEST(ParseDeviceAddressTest, AcceptedAddressIsLoggedOnlyWhenAsked) {
  LogCapture logs;
  const AddressRange quiet{1, 128, kAddrRangeWarning128, false};
  EXPECT_EQ(ParseDeviceAddress("modbus://128", quiet), 128);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(ParseDeviceAddress("modbus://129", quiet), std::nullopt);
  EXPECT_EQ(logs.count(Level::Warn, "set addr:129 is invalid, must be in [1-128]"), 1);
}

TEST(ParseDeviceAddressTest, HandsOutTheParsedUri) {
  URI uri;
  EXPECT_EQ(ParseDeviceAddress("modbus://12?sn=000012345678", kRange, &uri), 12);
  EXPECT_EQ(uri.Addr, "12");
  EXPECT_EQ(uri.Params.at("sn"), "000012345678");
}

TEST(ParseDeviceAddressTest, SignedNumbersAtTheLimitsOfTheType) {
  EXPECT_EQ(parseDecimal("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parseDecimal("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parseDecimal("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseDecimal("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parseDecimal("-0"), 0);
}

}  // namespace
}  // namespace adapter::product
