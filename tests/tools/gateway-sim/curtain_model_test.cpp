// The curtain motor reports its run state and position, and moves toward the
// target of the last command at a fixed speed.
#include <gtest/gtest.h>

#include "frame_helpers.h"
#include "gateway-sim/dooya_curtain.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;
using std::chrono::seconds;

// Tests the curtain motor model by feeding it whole frames (each constant includes its checksum)
// and reading back its position and run state at chosen times. apply takes a command at a time
// point, and answer reports the state reached by that time. The tests below imply a speed of 10 %
// per second: from 50, after 2 s of closing the position is 30.
constexpr const char* kRunStateQuery = "5500010105019eb2";
constexpr const char* kPositionQuery = "5500010102019c82";
constexpr const char* kOpen = "5500010301b8fc";
constexpr const char* kClose = "5500010302f8fd";
constexpr const char* kStop = "5500010303393d";
constexpr const char* kGoTo50 = "5500010304327ef7";

// The adapter's reading: byte 5 of an answer with function 01.
int Value(DooyaCurtain& curtain, const char* query, TimePoint now) {
  // Returns -1 for a missing answer, a wrong length, a wrong function byte or a bad CRC, so a
  // malformed answer fails the comparison instead of crashing.
  auto answer = curtain.answer(FromHex(query), now);
  if (!answer || answer->frame.size() != 8 || answer->frame[3] != 0x01 || !CrcHolds(answer->frame)) return -1;
  return answer->frame[5];
}

TEST(DooyaCurtain, AnswersPositionAndRunStateInTheMotorsFrames) {
  // The constructor takes the address, a starting position of 50 and the start time.
  DooyaCurtain curtain(1, 50, kT0);
  EXPECT_EQ(ToHex(curtain.answer(FromHex(kPositionQuery), kT0).value().frame), "550001010132dc67");
  ASSERT_TRUE(curtain.apply(FromHex(kClose), kT0));
  // Closing reads as device value 2.
  EXPECT_EQ(ToHex(curtain.answer(FromHex(kRunStateQuery), kT0).value().frame), "550001010102dc73");
}

TEST(DooyaCurtain, MovesTowardTheTargetAndStopsThere) {
  DooyaCurtain curtain(1, 50, kT0);
  ASSERT_TRUE(curtain.apply(FromHex(kClose), kT0));
  EXPECT_EQ(Value(curtain, kPositionQuery, kT0 + seconds(2)), 30);
  EXPECT_EQ(Value(curtain, kRunStateQuery, kT0 + seconds(2)), DooyaCurtain::kClosing);
  // Closing from 50 at 10 % per second reaches 0 after 5 s, so by the 10 s mark the motor has
  // stopped.
  EXPECT_EQ(Value(curtain, kPositionQuery, kT0 + seconds(10)), 0);
  EXPECT_EQ(Value(curtain, kRunStateQuery, kT0 + seconds(10)), DooyaCurtain::kStopped);

  // Going from 0 to 50 takes 5 s, so the motor is opening at 11 s and has stopped at 50 by 20 s.
  ASSERT_TRUE(curtain.apply(FromHex(kGoTo50), kT0 + seconds(10)));
  EXPECT_EQ(Value(curtain, kRunStateQuery, kT0 + seconds(11)), DooyaCurtain::kOpening);
  EXPECT_EQ(Value(curtain, kPositionQuery, kT0 + seconds(20)), 50);
  EXPECT_EQ(Value(curtain, kRunStateQuery, kT0 + seconds(20)), DooyaCurtain::kStopped);

  ASSERT_TRUE(curtain.apply(FromHex(kOpen), kT0 + seconds(20)));
  // Opening from 50 for 2 s gives 50 + 2 × 10 = 70, and Stop holds that position through 30 s.
  ASSERT_TRUE(curtain.apply(FromHex(kStop), kT0 + seconds(22)));
  EXPECT_EQ(Value(curtain, kPositionQuery, kT0 + seconds(30)), 70);
  EXPECT_EQ(Value(curtain, kRunStateQuery, kT0 + seconds(30)), DooyaCurtain::kStopped);
}

TEST(DooyaCurtain, OnlyItsOwnAddressAndValidCommandsAreTaken) {
  DooyaCurtain curtain(258, 50, kT0);
  // The query for address 258 is answered, and the answer starts with the same bytes as the query,
  // while the query for address 1 is ignored.
  EXPECT_EQ(ToHex(curtain.answer(FromHex("550102010501a336"), kT0).value().frame).substr(0, 12), "550102010100");
  EXPECT_FALSE(curtain.answer(FromHex(kRunStateQuery), kT0));  // address 1
  DooyaCurtain one(1, 50, kT0);
  EXPECT_FALSE(one.apply(FromHex("5500010301b8fd"), kT0));  // broken CRC
  // The last byte is dropped and a correct CRC is appended, so only the out-of-range percentage
  // can cause the refusal.
  Bytes beyond = FromHex("55000103046500");                 // 101 %
  beyond.pop_back();
  auto crc = adapter::product::getCRC(beyond);
  beyond.insert(beyond.end(), crc.begin(), crc.end());
  EXPECT_FALSE(one.apply(beyond, kT0));
  // After 60 s the position is still 50, which shows the refused commands moved nothing.
  EXPECT_EQ(Value(one, kPositionQuery, kT0 + seconds(60)), 50);
}

}  // namespace
