// Small helpers of the simulator's tests: frames from and to text, and the
// reading of Modbus answers the way the adapter's drivers read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/product/crc.h"
#include "adapter/lib/system/utils/hex.h"
#include "gateway-sim/device_model.h"

namespace sim_test {

using gateway_sim::Bytes;
using gateway_sim::TimePoint;

inline const TimePoint kT0 = gateway_sim::Clock::now();

// A transfer message's key, topic and time stamp, and the token they make.
constexpr const char* kKey = "abcdefghijklm";
constexpr const char* kTopic = "/orvex/device/control/gw1/TTMsg";
constexpr int64_t kTs = 1700000000;
// md5("abcdefghijklm1700000000/orvex/device/control/gw1/TTMsg")
constexpr const char* kToken = "86f26d87c81c1df6c81ffdcef0b4192c";

inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  EXPECT_TRUE(adapter::utils::HexDecode(text, bytes)) << text;
  return bytes;
}

inline std::string ToHex(const Bytes& bytes) { return adapter::utils::HexEncode(bytes); }

// CRC-16/MODBUS of all but the last two bytes, compared low byte first.
inline bool CrcHolds(const Bytes& frame) {
  if (frame.size() < 3) return false;
  auto crc = adapter::product::getCRC(std::span(frame.data(), frame.size() - 2));
  return crc[0] == frame[frame.size() - 2] && crc[1] == frame[frame.size() - 1];
}

// The 16-bit register at answer bytes `offset`, `offset`+1, big-endian.
inline uint16_t Register(const Bytes& answer, size_t offset) {
  return static_cast<uint16_t>(answer.at(offset) << 8 | answer.at(offset + 1));
}

// Bytes 3 to 6 of an answer as one big-endian 32-bit number.
inline uint32_t U32At3(const Bytes& answer) { return uint32_t{Register(answer, 3)} << 16 | Register(answer, 5); }

}  // namespace sim_test
