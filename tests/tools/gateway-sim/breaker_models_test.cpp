// The breaker and switch models answer the adapter's queries so that the
// drivers' decoding reads their state and energy, and follow its commands.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>

#include "frame_helpers.h"
#include "gateway-sim/hongfa_breaker.h"
#include "gateway-sim/imega_switch.h"
#include "gateway-sim/jala_breaker.h"
#include "gateway-sim/maiduoqi_breaker.h"
#include "gateway-sim/sutong_breaker.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;
using std::chrono::minutes;

using Maker = std::function<std::unique_ptr<DeviceModel>(BreakerState)>;
using Decoder = std::function<int(const Bytes&)>;

// One breaker or switch model together with the frames a driver sends it and the way that driver
// decodes the reply.
struct BreakerCase {
  const char* name;
  Maker make;
  std::string stateQuery;
  std::vector<std::string> onFrames;
  std::vector<std::string> offFrames;
  Decoder decodeSwitch;  // how the adapter's driver reads the switch state
};

// onFrames and offFrames are applied in order; only the JLIB563 case needs two frames per command.
// The decoders differ per model: JLIB563 reads a zero as on, STB1L125 gives -1 unless the reply is
// 6 bytes with 1 in byte 2, and Elves9M reads a set 0x0010 bit as off.
std::vector<BreakerCase> Breakers() {
  return {
      {"UEZ3SINGLE",
       [](BreakerState s) { return std::make_unique<HongfaBreaker>(1, HongfaBreaker::Phases::Single, s); },
       "010400070001800b",
       {"010601d00001480f"},
       {"010601d00004880c"},
       [](const Bytes& a) { return a.at(4) == 1 ? 1 : 0; }},
      {"UEZ3THREE",
       [](BreakerState s) { return std::make_unique<HongfaBreaker>(1, HongfaBreaker::Phases::Three, s); },
       "0104003b00014007",
       {"01060250000149a3"},
       {"01060250000489a0"},
       [](const Bytes& a) { return a.at(4) == 1 ? 1 : 0; }},
      {"JLIB563",
       [](BreakerState s) { return std::make_unique<JalaBreaker>(1, s); },
       "01030010000185cf",
       {"010600800155498d", "0106008101aa580d"},
       {"010600800255497d", "0106008102aa58fd"},
       [](const Bytes& a) { return a.at(4) == 0 ? 1 : 0; }},
      {"STB1L125",
       [](BreakerState s) { return std::make_unique<SutongBreaker>(1, s); },
       "010100010001ac0a",
       {"01050001ff00ddfa"},
       {"0105000100009c0a"},
       [](const Bytes& a) { return a.size() == 6 && a.at(2) == 1 ? a.at(3) : -1; }},
      {"Elves9M",
       [](BreakerState s) { return std::make_unique<ImegaSwitch>(1, s); },
       "010302b40001c594",
       {"01060161270f821c"},
       {"0106015f270fe3d0"},
       [](const Bytes& a) { return (Register(a, 3) & 0x0010) ? 0 : 1; }},
      {"MqiThreePhase",
       [](BreakerState s) { return std::make_unique<MaiduoqiBreaker>(1, s); },
       "01030008000105c8",
       {"010500abff00fdda"},
       {"010500aaff00ac1a"},
       [](const Bytes& a) { return Register(a, 3) & 0x0001; }},
  };
}

// Returns -1 when the model stays silent; otherwise it checks that the reply has a valid CRC,
// echoes the query's first two bytes and was not treated as a write, then decodes it.
int ReadSwitch(DeviceModel& model, const BreakerCase& c, TimePoint now) {
  auto answer = model.answer(FromHex(c.stateQuery), now);
  if (!answer) return -1;
  const Bytes query = FromHex(c.stateQuery);
  EXPECT_TRUE(CrcHolds(answer->frame)) << c.name << " " << ToHex(answer->frame);
  EXPECT_EQ(answer->frame.at(0), query[0]) << c.name;
  EXPECT_EQ(answer->frame.at(1), query[1]) << c.name;
  EXPECT_FALSE(answer->applied);
  return c.decodeSwitch(answer->frame);
}

// Each frame must be accepted on its own, so a refused preparing write fails the test at that
// frame.
void ApplyAll(DeviceModel& model, const std::vector<std::string>& frames, TimePoint now) {
  for (const auto& frame : frames) EXPECT_TRUE(model.apply(FromHex(frame), now)) << frame;
}

// Every model starts switched on, and the state query must follow an off command and then an on
// command.
TEST(BreakerModels, ControlFramesSwitchTheBreakerAndTheStateQueryReportsIt) {
  for (const auto& c : Breakers()) {
    auto model = c.make(BreakerState(true, 100, 1, kT0));
    EXPECT_EQ(ReadSwitch(*model, c, kT0), 1) << c.name;
    ApplyAll(*model, c.offFrames, kT0);
    EXPECT_EQ(ReadSwitch(*model, c, kT0), 0) << c.name;
    ApplyAll(*model, c.onFrames, kT0);
    EXPECT_EQ(ReadSwitch(*model, c, kT0), 1) << c.name;
  }
}

// Preparing frames are applied first; for single-frame models that range is empty. The last frame
// then goes through answer(), which must echo it byte for byte, report it as applied and actually
// switch the breaker off.
TEST(BreakerModels, AWriteSentAsAQueryIsAppliedAndEchoed) {
  for (const auto& c : Breakers()) {
    auto model = c.make(BreakerState(true, 100, 1, kT0));
    ApplyAll(*model, {c.offFrames.begin(), c.offFrames.end() - 1}, kT0);
    auto echo = model->answer(FromHex(c.offFrames.back()), kT0);
    ASSERT_TRUE(echo) << c.name;
    EXPECT_EQ(ToHex(echo->frame), c.offFrames.back());
    EXPECT_TRUE(echo->applied);
    EXPECT_EQ(ReadSwitch(*model, c, kT0), 0) << c.name;
  }
}

TEST(BreakerModels, FramesForAnotherSlaveOrWithABrokenCrcAreNotAnswered) {
  HongfaBreaker model(1, HongfaBreaker::Phases::Single, BreakerState(true, 100, 1, kT0));
  // Each frame differs from the first case's state query: another first byte, a changed last byte,
  // cut short, one byte too many, or a changed byte in the middle.
  for (const char* frame :
       {"020400070001800b", "010400070001800c", "010400070001", "010400070001800b00", "010400990001800b"}) {
    EXPECT_FALSE(model.answer(FromHex(frame), kT0)) << frame;
    EXPECT_FALSE(model.apply(FromHex(frame), kT0)) << frame;
  }
  // An off command addressed to another slave must leave the breaker on.
  EXPECT_FALSE(model.apply(FromHex("020601d00004880c"), kT0));
  EXPECT_EQ(ReadSwitch(model, Breakers()[0], kT0), 1);
}

// A switching write counts only when the preparing write just before it was for the same command;
// a mismatched pair leaves the breaker on.
TEST(BreakerModels, JalaSwitchesOnlyAfterThePreparingWriteOfTheSameCommand) {
  const BreakerCase jala = Breakers()[2];
  JalaBreaker model(1, BreakerState(true, 100, 1, kT0));
  EXPECT_FALSE(model.apply(FromHex("0106008102aa58fd"), kT0));  // switching write alone
  EXPECT_TRUE(model.apply(FromHex("010600800155498d"), kT0));   // prepare "on"
  EXPECT_FALSE(model.apply(FromHex("0106008102aa58fd"), kT0));  // then switch "off"
  EXPECT_EQ(ReadSwitch(model, jala, kT0), 1);
}

// expected holds the driver-side reading for a model loaded with 12.345 kWh.
struct PowerCase {
  const char* name;
  std::function<std::unique_ptr<DeviceModel>(BreakerState)> make;
  std::string query;
  std::function<uint64_t(const Bytes&)> decodePower;  // the driver's reading
  uint64_t expected;                                  // for 12.345 kWh
};

TEST(BreakerModels, EnergyAnswersDecodeToTheDriversPowerReading) {
  const std::vector<PowerCase> cases{
      {"UEZ3SINGLE",
       [](BreakerState s) { return std::make_unique<HongfaBreaker>(1, HongfaBreaker::Phases::Single, s); },
       "010400180002f1cc",
       [](const Bytes& a) {
         // The float is kWh; multiplying by 1000 and flooring gives 12345, to match what the
         // driver reads.
         return static_cast<uint64_t>(std::floor(double{std::bit_cast<float>(U32At3(a))} * 1000.0));
       },
       12345},
      {"JLIB563", [](BreakerState s) { return std::make_unique<JalaBreaker>(1, s); }, "0103002f0002f5c2",
       [](const Bytes& a) { return static_cast<uint64_t>(std::llround(U32At3(a) / 10.0)); }, 12345},
      {"STB1L125", [](BreakerState s) { return std::make_unique<SutongBreaker>(1, s); }, "0104000e00021008",
       [](const Bytes& a) { return uint64_t{U32At3(a)} * 10; }, 12340},
      {"Elves9M", [](BreakerState s) { return std::make_unique<ImegaSwitch>(1, s); }, "010300110002940e",
       [](const Bytes& a) { return uint64_t{U32At3(a)} * 10; }, 12340},
  };
  // The JLIB563 reading of 12345 comes from dividing the raw value by 10 and rounding. The
  // STB1L125 and Elves9M readings of 12340 come from multiplying by 10, which means the raw value
  // is 1234 and the last digit is lost.
  for (const auto& c : cases) {
    auto model = c.make(BreakerState(true, 12.345, 0, kT0));
    auto answer = model->answer(FromHex(c.query), kT0);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(CrcHolds(answer->frame)) << c.name;
    // Each energy reply is 9 bytes long.
    EXPECT_EQ(answer->frame.size(), 9u) << c.name;
    EXPECT_EQ(c.decodePower(answer->frame), c.expected) << c.name;
  }
}

TEST(BreakerModels, HongfaEnergyIsTheFloatOfKilowattHours) {
  HongfaBreaker model(1, HongfaBreaker::Phases::Single, BreakerState(true, 10.0, 0, kT0));
  auto answer = model.answer(FromHex("010400180002f1cc"), kT0);
  ASSERT_TRUE(answer);
  // The 14 hex digits cover the reply's first seven bytes of nine, leaving out the two that
  // CrcHolds checks.
  EXPECT_EQ(ToHex(answer->frame).substr(0, 14), "01040441200000");
  EXPECT_TRUE(CrcHolds(answer->frame));
}

TEST(BreakerModels, EnergyCountsUpWhileOnAndStandsStillWhileOff) {
  // From 1000 Wh the reading must reach 2000 Wh after 30 minutes, so the third argument of 2.0
  // adds 2 kWh per hour while the breaker is on.
  HongfaBreaker model(1, HongfaBreaker::Phases::Single, BreakerState(true, 1.0, 2.0, kT0));
  auto wattHours = [&](TimePoint now) {
    auto answer = model.answer(FromHex("010400180002f1cc"), now);
    return answer ? std::llround(double{std::bit_cast<float>(U32At3(answer->frame))} * 1000.0) : -1;
  };
  EXPECT_EQ(wattHours(kT0), 1000);
  EXPECT_EQ(wattHours(kT0 + minutes(30)), 2000);
  ASSERT_TRUE(model.apply(FromHex("010601d00004880c"), kT0 + minutes(30)));
  // Switched off at 30 minutes, the breaker still reads 2000 Wh an hour later.
  EXPECT_EQ(wattHours(kT0 + minutes(90)), 2000);
}

}  // namespace
