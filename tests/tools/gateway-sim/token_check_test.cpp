// A transfer message's token is the MD5 of key, decimal time stamp and topic.
#include <gtest/gtest.h>

#include "frame_helpers.h"
#include "gateway-sim/token_check.h"

namespace {

using gateway_sim::TokenCheck;
using namespace sim_test;

TEST(TokenCheck, AcceptsTheTokenOfKeyTimeAndTopic) { EXPECT_TRUE(TokenCheck(kKey).valid(kTs, kTopic, kToken)); }

TEST(TokenCheck, RefusesAnyOtherToken) {
  EXPECT_FALSE(TokenCheck("abcdefghijkln").valid(kTs, kTopic, kToken));
  // Changing only the time stamp, only the topic or only the token breaks the match.
  EXPECT_FALSE(TokenCheck(kKey).valid(kTs + 1, kTopic, kToken));
  EXPECT_FALSE(TokenCheck(kKey).valid(kTs, "/orvex/device/control/gw2/TTMsg", kToken));
  EXPECT_FALSE(TokenCheck(kKey).valid(kTs, kTopic, "86F26D87C81C1DF6C81FFDCEF0B4192C"));
  // An empty token is refused like any other wrong one.
  EXPECT_FALSE(TokenCheck(kKey).valid(kTs, kTopic, ""));
}

TEST(TokenCheck, AnEmptyKeyTurnsTheCheckOff) {
  // With an empty key, enabled() is false; kKey enables the check.
  EXPECT_FALSE(TokenCheck("").enabled());
  EXPECT_TRUE(TokenCheck(kKey).enabled());
}

}  // namespace
