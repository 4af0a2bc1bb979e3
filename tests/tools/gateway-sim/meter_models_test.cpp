// The meters answer with their energy register, which counts up with time.
#include <gtest/gtest.h>

#include "frame_helpers.h"
#include "gateway-sim/delixi_meter.h"
#include "gateway-sim/qicheng_meter.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;
using std::chrono::minutes;

// Tests the two energy meter models. Each gets an EnergyCounter built from a starting kWh value, a
// load and a start time, and answers with the total reached at the time asked. The Qicheng meter
// answers a Modbus read. The Delixi meter is addressed by a serial number turned into BCD bytes,
// and its answers carry the value bytes plus 0x33 and a sum byte.
constexpr const char* kQichengQuery = "010300000002c40b";
constexpr const char* kDelixiQuery = "fefefefe68129078563412681104333333336716";

MeterAddress Serial(const char* serial) {
  // On a bad serial, this records a test failure and returns an all-zero address so the test can
  // go on.
  auto address = DelixiMeter::AddressFromSerial(serial);
  EXPECT_TRUE(address) << serial;
  return address.value_or(MeterAddress{});
}

TEST(QichengMeter, AnswersItsCounterInHundredthsOfAKilowattHour) {
  QichengMeter meter(1, EnergyCounter(1234.56, 0, kT0));
  auto answer = meter.answer(FromHex(kQichengQuery), kT0);
  ASSERT_TRUE(answer);
  // 1234.56 kWh is 123456 hundredths, which is 0x0001e240 in the four value bytes.
  EXPECT_EQ(ToHex(answer->frame), "0103040001e240e2a3");
}

TEST(QichengMeter, CountsUpWithTheLoad) {
  QichengMeter meter(1, EnergyCounter(100, 6.0, kT0));
  auto counter = [&](TimePoint now) { return U32At3(meter.answer(FromHex(kQichengQuery), now).value().frame); };
  // 100 kWh at a 6.0 kW load gains 1 kWh every 10 minutes: 10000, then 10100, then 10200
  // hundredths.
  EXPECT_EQ(counter(kT0), 10000u);
  EXPECT_EQ(counter(kT0 + minutes(10)), 10100u);
  EXPECT_EQ(counter(kT0 + minutes(20)), 10200u);
  // The meter refuses any write.
  EXPECT_FALSE(meter.apply(FromHex("010601d00001480f"), kT0));
}

TEST(DelixiMeter, SerialNumbersBecomeBcdAddressesLeastSignificantPairFirst) {
  // Digit pairs are taken from the end: "123456789012" gives 12, 90, 78, 56, 34, 12. A shorter
  // serial is padded with zero bytes.
  EXPECT_EQ(Serial("123456789012"), (MeterAddress{0x12, 0x90, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Serial("1234"), (MeterAddress{0x34, 0x12, 0, 0, 0, 0}));
  // Refused: an empty serial, 13 digits, and a non-digit.
  for (const char* bad : {"", "1234567890123", "12a4"}) EXPECT_FALSE(DelixiMeter::AddressFromSerial(bad)) << bad;
}

TEST(DelixiMeter, AnswersTheEnergyTotalWithItsSerialNumber) {
  DelixiMeter meter(Serial("123456789012"), EnergyCounter(134.12, 0, kT0));
  auto answer = meter.answer(FromHex(kDelixiQuery), kT0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ToHex(answer->frame), "fefe681290785634126891083333333345673433fe16");

  DelixiMeter shortSerial(Serial("1234"), EnergyCounter(0, 0, kT0));
  auto zero = shortSerial.answer(FromHex("fefefefe6834120000000068110433333333f716"), kT0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(ToHex(zero->frame), "fefe6834120000000068910833333333333333334716");
}

TEST(DelixiMeter, CountsUpWithTheLoad) {
  // 134.12 kWh at 1.2 kW for 30 minutes adds 0.6, giving 134.72. The four value bytes start at hex
  // offset 32.
  DelixiMeter meter(Serial("123456789012"), EnergyCounter(134.12, 1.2, kT0));
  auto later = meter.answer(FromHex(kDelixiQuery), kT0 + minutes(30));
  ASSERT_TRUE(later);
  // 134.72 kWh: value bytes 72 34 01 00, each plus 0x33.
  EXPECT_EQ(ToHex(later->frame).substr(32, 8), "a5673433");
}

TEST(DelixiMeter, IgnoresFramesForOtherMetersOrWithABadSum) {
  DelixiMeter meter(Serial("123456789012"), EnergyCounter(134.12, 0, kT0));
  for (const char* frame : {"fefefefe68129078563413681104333333336816",   // another meter
                            "fefefefe68129078563412681104333333336816",   // sum off by one
                            "fefefefe68129078563412681104333333336715",   // no end mark
                            "fefefefe681290785634126811043333333467"}) {  // cut short
    EXPECT_FALSE(meter.answer(FromHex(frame), kT0)) << frame;
  }
  // The Delixi meter takes no commands.
  EXPECT_FALSE(meter.apply(FromHex(kDelixiQuery), kT0));
}

TEST(DelixiMeter, ACorruptedAnswerFailsItsSum) {
  DelixiMeter meter(Serial("123456789012"), EnergyCounter(134.12, 0, kT0));
  Bytes answer = meter.answer(FromHex(kDelixiQuery), kT0).value().frame;
  meter.corrupt(answer);
  // Only the sum byte before the 16 end mark differs from the clean answer (01 instead of fe).
  EXPECT_EQ(ToHex(answer),
            "fefe681290785634126891083333333345673433"
            "01"
            "16");
}

}  // namespace
