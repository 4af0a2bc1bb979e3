// The sensors answer their single poll query; readings drift within the
// ranges of an occupied office.
#include <gtest/gtest.h>

#include <set>

#include "frame_helpers.h"
#include "gateway-sim/en512_sensor.h"
#include "gateway-sim/jiandarenke_sensors.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;

// Tests the sensor models' answers to their poll queries. Signed reads a register as a 16-bit
// signed value. Water and smoke sensors answer a status register that is 1 when built with true,
// and each answers only its own register. The temperature/humidity sensor and the EN512 change
// their readings from one answer to the next even at the same time point, so repeated polls at kT0
// must produce several distinct values, all within fixed ranges.
int16_t Signed(const Bytes& answer, size_t offset) { return static_cast<int16_t>(Register(answer, offset)); }

TEST(WaterAndSmokeSensors, AnswerTheirStatusRegister) {
  struct Case {
    std::unique_ptr<DeviceModel> model;
    const char* query;
    const char* expected;
  };
  Case cases[] = {
      {std::make_unique<WaterSensor>(1, true), "010300000001840a", "01030200017984"},
      {std::make_unique<WaterSensor>(1), "010300000001840a", "0103020000b844"},
      {std::make_unique<SmokeSensor>(1, true), "010300030001740a", "01030200017984"},
      {std::make_unique<SmokeSensor>(1), "010300030001740a", "0103020000b844"},
  };
  for (auto& c : cases) {
    auto answer = c.model->answer(FromHex(c.query), kT0);
    ASSERT_TRUE(answer) << c.query;
    EXPECT_EQ(ToHex(answer->frame), c.expected);
  }
  // Each answers only its own register.
  EXPECT_FALSE(WaterSensor(1).answer(FromHex("010300030001740a"), kT0));
  EXPECT_FALSE(SmokeSensor(1).answer(FromHex("010300000001840a"), kT0));
}

TEST(TemperatureHumiditySensor, ReadingsDriftWithinAnOfficesRange) {
  // The humidity is at offset 3 and the temperature at offset 5, both in tenths, and each must
  // match the sensor's own accessor.
  TemperatureHumiditySensor sensor(1, 42);
  std::set<int> temperatures;
  for (int i = 0; i < 500; ++i) {
    auto answer = sensor.answer(FromHex("010300000002c40b"), kT0);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->frame.size(), 9u);
    ASSERT_TRUE(CrcHolds(answer->frame));
    const int humidity = Signed(answer->frame, 3);
    const int temperature = Signed(answer->frame, 5);
    EXPECT_EQ(humidity, sensor.humidityTenths());
    EXPECT_EQ(temperature, sensor.temperatureTenths());
    EXPECT_GE(humidity, 300);
    EXPECT_LE(humidity, 700);
    EXPECT_GE(temperature, 160);
    EXPECT_LE(temperature, 300);
    temperatures.insert(temperature);
  }
  // Every poll uses kT0, so more than three distinct temperatures shows that readings change on
  // each answer rather than with time.
  EXPECT_GT(temperatures.size(), 3u);
}

TEST(EN512Sensor, AnswersSevenRegistersWithinTheirRanges) {
  // The lower and upper bound for each of the seven registers, in answer order.
  const int low[] = {400, 0, 0, 2, 5, 160, 300};
  const int high[] = {1200, 80, 600, 75, 120, 300, 700};
  EN512Sensor sensor(1, 7);
  std::set<int> co2;
  for (int i = 0; i < 500; ++i) {
    auto answer = sensor.answer(FromHex("010300020007a5c8"), kT0);
    ASSERT_TRUE(answer);
    // The 19 bytes are a 3-byte header, 7 × 2 data bytes and a 2-byte CRC.
    ASSERT_EQ(answer->frame.size(), 19u);
    ASSERT_TRUE(CrcHolds(answer->frame));
    EXPECT_EQ(answer->frame[0], 1);
    const auto readings = sensor.readings();
    for (size_t r = 0; r < EN512Sensor::kReadings; ++r) {
      const int value = Signed(answer->frame, 3 + 2 * r);
      EXPECT_EQ(value, readings[r]) << r;
      EXPECT_GE(value, low[r]) << r;
      EXPECT_LE(value, high[r]) << r;
    }
    co2.insert(readings[0]);
  }
  EXPECT_GT(co2.size(), 3u);
}

TEST(EN512Sensor, OnlyItsOwnAddressAndRegistersAreAnswered) {
  EN512Sensor sensor(1, 7);
  EXPECT_FALSE(sensor.answer(FromHex("020300020007a5fb"), kT0));  // slave 2
  EXPECT_FALSE(sensor.answer(FromHex("010300020008e5cc"), kT0));  // eight registers
  EXPECT_FALSE(sensor.apply(FromHex("010600020001e9ca"), kT0));   // no commands
}

}  // namespace
