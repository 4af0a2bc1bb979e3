/*
 * Builds Modbus RTU request frames as hex text and checks answers in a fixed order, each step set
 * by the driver's AnswerChecks: hex decode, minimum length, exception code, then address and CRC.
 * The register readers then take big-endian data after the three header bytes.
 */
#include "adapter/lib/product/modbus_frame.h"

#include <array>

#include "adapter/lib/log/log.h"
#include "adapter/lib/product/crc.h"

namespace adapter::product {
namespace {

constexpr std::size_t kDataOffset = 3;  // after address, function and byte count

}  // namespace

std::string buildRequest(uint8_t addr, uint8_t function, uint16_t reg, uint16_t value) {
  // For example, address 1, function 3, register 0x0010 and count 2 give 01 03 00 10 00 02,
  // followed by the CRC.
  Bytes frame{addr,
              function,
              static_cast<uint8_t>(reg >> 8),
              static_cast<uint8_t>(reg & 0xFF),
              static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value & 0xFF)};
  const auto crc = getCRC(frame);
  // The CRC over these six bytes is appended low byte first, making the 8-byte frame.
  frame.insert(frame.end(), crc.begin(), crc.end());
  return utils::HexEncode(frame);
}

bool crcCheck(const Bytes& answer, uint8_t addr, const AnswerChecks& checks) {
  if (answer.size() < checks.crcMinLength) {
    // With logShortInCrcCheck false, a short answer is refused silently here, though
    // validateAnswer still logs "crc check failed".
    if (checks.logShortInCrcCheck) log::Warnf("recv invalid data, len:%d", answer.size());
    return false;
  }
  if (answer[0] != addr) {
    log::Warnf(checks.addrWarning, static_cast<int>(answer[0]), static_cast<int>(addr));
    return false;
  }
  // The last two bytes are the CRC, so a 7-byte answer is checked over its first five.
  const std::size_t body = answer.size() - 2;
  const auto crc = getCRC(std::span<const uint8_t>(answer.data(), body));
  return answer[body] == crc[0] && answer[body + 1] == crc[1];
}

std::optional<Bytes> validateAnswer(std::string_view text, uint8_t addr, const AnswerChecks& checks) {
  Bytes answer;
  if (!utils::HexDecode(text, answer)) {
    log::Warnf("decode failed");
    // With stopOnDecodeError false, whatever bytes were decoded before the fault go on to the
    // length check.
    if (checks.stopOnDecodeError) return std::nullopt;
  }
  if (answer.size() < checks.minLength) {
    log::Warnf("recv invalid data, len:%d", answer.size());
    return std::nullopt;
  }
  // A refused request is reported as such even when its address or CRC is off.
  if (checks.exceptionCode && answer.size() > 1 && answer[1] == *checks.exceptionCode) {
    checks.reportException(answer);
    return std::nullopt;
  }
  if (!crcCheck(answer, addr, checks)) {
    log::Warnf("crc check failed");
    return std::nullopt;
  }
  return answer;
}

std::optional<uint16_t> registerValue(const Bytes& answer) {
  if (answer.size() < kDataOffset + 2) return std::nullopt;
  // For example, 01 03 02 12 34 yields 0x1234; at least five bytes are needed.
  return static_cast<uint16_t>(answer[kDataOffset] << 8 | answer[kDataOffset + 1]);
}

std::optional<uint32_t> doubleRegisterValue(const Bytes& answer) {
  if (answer.size() < kDataOffset + 4) return std::nullopt;
  uint32_t value = 0;
  // For example, data bytes 00 01 00 02 yield 0x00010002, that is 65538.
  for (std::size_t i = kDataOffset; i < kDataOffset + 4; ++i) value = value << 8 | answer[i];
  return value;
}

}  // namespace adapter::product
