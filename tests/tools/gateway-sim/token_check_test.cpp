// A transfer message's token is the MD5 of key, decimal time stamp and topic.
#include <gtest/gtest.h>

#include "gateway-sim/token_check.h"

namespace {

using gateway_sim::TokenCheck;

constexpr const char* kKey = "abcdefghijklm";
constexpr const char* kTopic = "/orvex/device/control/gw1/TTMsg";
// md5("abcdefghijklm1700000000/orvex/device/control/gw1/TTMsg")
constexpr const char* kToken = "86f26d87c81c1df6c81ffdcef0b4192c";

TEST(TokenCheck, AcceptsTheTokenOfKeyTimeAndTopic) { EXPECT_TRUE(TokenCheck(kKey).valid(1700000000, kTopic, kToken)); }

TEST(TokenCheck, RefusesAnyOtherToken) {
  EXPECT_FALSE(TokenCheck("abcdefghijkln").valid(1700000000, kTopic, kToken));
  EXPECT_FALSE(TokenCheck(kKey).valid(1700000001, kTopic, kToken));
  EXPECT_FALSE(TokenCheck(kKey).valid(1700000000, "/orvex/device/control/gw2/TTMsg", kToken));
  EXPECT_FALSE(TokenCheck(kKey).valid(1700000000, kTopic, "86F26D87C81C1DF6C81FFDCEF0B4192C"));
  EXPECT_FALSE(TokenCheck(kKey).valid(1700000000, kTopic, ""));
}

TEST(TokenCheck, AnEmptyKeyTurnsTheCheckOff) {
  EXPECT_FALSE(TokenCheck("").enabled());
  EXPECT_TRUE(TokenCheck(kKey).enabled());
}

}  // namespace
