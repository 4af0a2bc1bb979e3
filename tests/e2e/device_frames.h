// Frames of the devices the end-to-end tests configure: a Hongfa UEZ3SINGLE
// breaker and an EN512 air-quality sensor, both at bus address 1.
#pragma once

#include <string>

#include "e2e/wire.h"

namespace e2e {

inline const std::string kBreakerStateQuery = "010400070001800b";
inline const std::string kBreakerPowerQuery = "010400180002f1cc";
inline const std::string kBreakerOnCommand = "010601d00001480f";
inline const std::string kBreakerOffCommand = "010601d00004880c";
inline const std::string kSensorQuery = "010300020007a5c8";

// State register 0x0101: switched on, local operation allowed.
inline std::string BreakerOnAnswer() { return ModbusAnswer({0x01, 0x04, 0x02, 0x01, 0x01}); }
// State register 0x0000: switched off, local operation allowed.
inline std::string BreakerOffAnswer() { return ModbusAnswer({0x01, 0x04, 0x02, 0x00, 0x00}); }
// Power register pair holding the single-precision 10.0.
inline std::string BreakerPowerAnswer() { return ModbusAnswer({0x01, 0x04, 0x04, 0x41, 0x20, 0x00, 0x00}); }
// co2 400, ch2o 20, tvoc 50, pm2.5 35, pm10 65, temperature 250, humidity 450.
inline std::string SensorAnswer() {
  return ModbusAnswer(
      {0x01, 0x03, 0x0E, 0x01, 0x90, 0x00, 0x14, 0x00, 0x32, 0x00, 0x23, 0x00, 0x41, 0x00, 0xFA, 0x01, 0xC2});
}

inline const std::string kBreakerConfig =
    R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Lobby breaker","vID":8,"pID":1,"uri":"modbus://1"}]})";
inline const std::string kSensorConfig =
    R"({"primative":"IotCfg","iots":[{"id":7,"type":8,"name":"Air quality","vID":1,"pID":1,"uri":"modbus://1"}]})";

inline std::string Offline(int id) {
  return R"({"primative":"IotStatus","online":false,"id":)" + std::to_string(id) + "}";
}
inline std::string Online(int id) {
  return R"({"primative":"IotStatus","online":true,"id":)" + std::to_string(id) + "}";
}
inline const std::string kZeroReadings =
    R"({"primative":"ThirdPartEnvsReport","envs":{"ch2o":0,"co2":0,"humidity":0,"pm10":0,"pm2dot5":0,"temperature":0,"tvoc":0}})";

}  // namespace e2e
