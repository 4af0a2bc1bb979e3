#include "adapter/lib/product/uri.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace adapter::product {
namespace {

using log::Level;
using testing_support::LogCapture;
using Params = std::map<std::string, std::string>;

TEST(NewURITest, AcceptedTexts) {
  struct Case {
    std::string text;
    std::string addr;
    Params params;
  };
  const Case cases[] = {
      {"modbus://5?a=1&b=2", "5", {{"a", "1"}, {"b", "2"}}},
      {"modbus://5", "5", {}},
      {"modbus://5?", "5", {}},
      {"modbus://5?a=1&a=3", "5", {{"a", "3"}}},
      {"modbus://5?a=1?b=2", "5", {{"a", "1"}}},
      {"modbus://12?sn=000012345678", "12", {{"sn", "000012345678"}}},
      {"rtu://3?mode=modbus", "3", {{"mode", "modbus"}}},
      {"xmodbus://+7", "+7", {}},
      {"rtu://7", "7", {}},
      {"rtu://7?a=1", "7", {}},
      {"tcp://10.0.0.2:502", "10.0.0.2:502", {}},
      {"tcp://user:secret@10.0.0.2:502/path", "10.0.0.2:502", {}},
      {"tcp://[::1]:502", "[::1]:502", {}},
      {"7", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    const auto [uri, error] = NewURI(c.text);
    EXPECT_FALSE(error) << c.text << ": " << error.text();
    EXPECT_EQ(uri.Addr, c.addr) << c.text;
    EXPECT_EQ(uri.Params, c.params) << c.text;
    EXPECT_EQ(uri.SN, "") << c.text;
    EXPECT_TRUE(logs.lines().empty()) << c.text;
  }
}

TEST(NewURITest, ModbusTextsWithoutExactlyOneSchemeSeparatorAreInvalid) {
  for (const std::string text : {"modbus:5", "modbus://a://b", "modbus5?x=://y", "modbus"}) {
    LogCapture logs;
    const auto [uri, error] = NewURI(text);
    EXPECT_EQ(error.text(), "invalid uri") << text;
    EXPECT_TRUE(logs.lines().empty()) << text;
  }
  EXPECT_EQ(newURIByModbus("").second.text(), "invalid uri");
}

TEST(NewURITest, MalformedParametersAreLoggedAndSkipped) {
  LogCapture logs;
  const auto [uri, error] = NewURI("modbus://5?a=1&b&c=2=3");
  EXPECT_FALSE(error);
  EXPECT_EQ(uri.Params, (Params{{"a", "1"}}));
  EXPECT_EQ(logs.count(Level::Warn, "invalid param :b, params:a=1&b&c=2=3"), 1);
  EXPECT_EQ(logs.count(Level::Warn, "invalid param :c=2=3, params:a=1&b&c=2=3"), 1);
  EXPECT_EQ(logs.lines().size(), 2u);
}

TEST(NewURITest, EmptyParameterItemsAreLogged) {
  LogCapture logs;
  URI uri;
  parseParam("a=1&&b=2&", uri);
  EXPECT_EQ(uri.Params, (Params{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(logs.count(Level::Warn, "invalid param :, params:a=1&&b=2&"), 2);
}

TEST(NewURITest, TextTheUrlParserRefusesIsLoggedWithItsError) {
  for (const std::string text : {"rtu://7 8", "a b://x", "http://%zz"}) {
    LogCapture logs;
    const auto [uri, error] = NewURI(text);
    ASSERT_TRUE(error) << text;
    EXPECT_FALSE(error.text().empty());
    EXPECT_EQ(logs.count(Level::Warn, "url:" + text + " parse failed, err:" + error.text()), 1) << text;
  }
}

}  // namespace
}  // namespace adapter::product
