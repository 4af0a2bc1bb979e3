#include <gtest/gtest.h>

#include "adapter/lib/protocol/envelope.h"
#include "support/log_capture.h"

namespace adapter::protocol {
namespace {

TEST(MsgHeadTest, ReadsTheEnvelopeKeysWhateverTheirCase) {
  MsgHead head;
  ASSERT_FALSE(head.Unpack(R"({"Primative":"IotCtrl","TS":1700000000,"ver":3,"Token":"ab","id":3})"));
  EXPECT_EQ(head.Primitive.Primitive, "IotCtrl");
  EXPECT_EQ(head.Auth.SignTime, 1700000000);
  EXPECT_EQ(head.Auth.ProtocolVer, 3);
  EXPECT_EQ(head.Auth.Token, "ab");
}

TEST(MsgHeadTest, LogsAndReturnsTheDecodingError) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "json: cannot unmarshal array into value of type MsgHead"},
      {R"({"primative":5})", "json: cannot unmarshal number 5 into field primative of type string"},
      {R"({"ts":1.5})", "json: cannot unmarshal number 1.5 into field ts of type int64"},
  };
  for (const auto& [body, text] : cases) {
    testing_support::LogCapture logs;
    MsgHead head;
    Error error = head.Unpack(body);
    ASSERT_TRUE(error) << body;
    EXPECT_EQ(error.text(), text);
    EXPECT_EQ(logs.count(log::Level::Warn, "umpakc msg failed, err:" + text), 1);
  }
}

TEST(MsgHeadTest, BodyThatIsNotJsonIsAnError) {
  testing_support::LogCapture logs;
  MsgHead head;
  Error error = head.Unpack("not json");
  ASSERT_TRUE(error);
  EXPECT_EQ(logs.count(log::Level::Warn, "umpakc msg failed, err:" + error.text()), 1);
  EXPECT_EQ(error.text().rfind("json: parse error", 0), 0u) << error.text();
}

}  // namespace
}  // namespace adapter::protocol
