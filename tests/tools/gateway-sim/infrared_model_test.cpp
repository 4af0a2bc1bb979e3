// The infrared controller echoes a mode command and reports the mode after.
#include <gtest/gtest.h>

#include "frame_helpers.h"
#include "gateway-sim/infrared_controller.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;

// Tests that the infrared controller answers a mode write with an exact echo and then reports that
// mode on a read, and that it accepts modes 0 through 23 only.
constexpr const char* kModeRead = "010300010000140a";

TEST(InfraredController, EchoesTheModeCommandAndReportsTheModeAfter) {
  InfraredController controller(1);
  auto echo = controller.answer(FromHex("010600bd0001d82e"), kT0);
  ASSERT_TRUE(echo);
  EXPECT_EQ(ToHex(echo->frame), "010600bd0001d82e");
  EXPECT_TRUE(echo->applied);
  // The adapter reads the mode of an echo from byte 3: 0xbd - 185 + 1 = 5.
  EXPECT_EQ(echo->frame[3] - 185 + 1, 5);

  auto read = controller.answer(FromHex(kModeRead), kT0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame[1], 0x03);
  // The read answer uses function 03 and reports mode 5, the mode set by the echo above, followed
  // by its CRC.
  EXPECT_EQ(ToHex(read->frame), "0103020005" + ToHex({0x78, 0x47}));
  EXPECT_TRUE(CrcHolds(read->frame));
}

TEST(InfraredController, TakesModesZeroToTwentyThree) {
  const std::pair<const char*, int> modes[] = {
      {"010600b80001c82f", 0}, {"010600b9000199ef", 1}, {"010600cf00017835", 23}};
  InfraredController controller(1);
  for (auto [frame, mode] : modes) {
    EXPECT_TRUE(controller.apply(FromHex(frame), kT0)) << frame;
    EXPECT_EQ(controller.mode(), mode);
  }
  // Register 0xd0 gives 208 − 185 + 1 = 24. With a correct CRC attached, it is refused only for
  // the mode, and the mode stays at 23.
  Bytes mode24 = FromHex("010600d00001");
  auto crc = adapter::product::getCRC(mode24);
  mode24.insert(mode24.end(), crc.begin(), crc.end());
  EXPECT_FALSE(controller.answer(mode24, kT0));
  EXPECT_EQ(controller.mode(), 23);
}

}  // namespace
