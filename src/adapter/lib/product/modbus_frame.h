// The Modbus RTU frame layer of the breaker drivers: the 8-byte request as
// text, and the checks an answer passes before its data is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/lib/system/utils/hex.h"

namespace adapter::product {

using utils::Bytes;

// Function codes the breaker drivers send.
inline constexpr uint8_t kReadCoils = 0x01;
inline constexpr uint8_t kReadHoldingRegisters = 0x03;
inline constexpr uint8_t kReadInputRegisters = 0x04;
inline constexpr uint8_t kWriteSingleCoil = 0x05;
inline constexpr uint8_t kWriteSingleRegister = 0x06;

// Slave address, function, register (or coil), count (or value), CRC low
// byte first: 8 bytes as 16 lower-case hex digits.
std::string buildRequest(uint8_t addr, uint8_t function, uint16_t reg, uint16_t value);

// How one driver reads an answer; the drivers differ in each of these.
struct AnswerChecks {
  bool stopOnDecodeError;                        // false: go on with the bytes decoded before the fault
  std::size_t minLength;                         // checked before anything else; 0 for none
  std::optional<uint8_t> exceptionCode;          // second byte marking a refused request
  void (*reportException)(const Bytes& answer);  // logs a refused request
  std::size_t crcMinLength;                      // shortest answer crcCheck reads
  bool logShortInCrcCheck;                       // whether crcCheck logs a too short answer
  const char* addrWarning;                       // format with the received and the own address
};

// The answer may be read: long enough, from `addr`, CRC (low byte first) over
// all bytes but the last two matching. Logs its own refusals.
bool crcCheck(const Bytes& answer, uint8_t addr, const AnswerChecks& checks);

// Decodes and checks an answer text; the bytes when they may be read,
// otherwise nothing (every refusal logged).
std::optional<Bytes> validateAnswer(std::string_view text, uint8_t addr, const AnswerChecks& checks);

// Big-endian register data of an answer, starting after the byte count;
// nothing when the answer is too short to hold it.
std::optional<uint16_t> registerValue(const Bytes& answer);
std::optional<uint32_t> doubleRegisterValue(const Bytes& answer);

}  // namespace adapter::product
