// Modbus RTU framing shared by the simulated slaves: CRC-16/MODBUS appended
// low byte first, request parsing and answer building.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gateway-sim/device_model.h"

namespace gateway_sim::modbus {

inline constexpr uint8_t kReadCoils = 0x01;
inline constexpr uint8_t kReadHoldingRegisters = 0x03;
inline constexpr uint8_t kReadInputRegisters = 0x04;
inline constexpr uint8_t kWriteSingleCoil = 0x05;
inline constexpr uint8_t kWriteSingleRegister = 0x06;
inline constexpr uint16_t kCoilOn = 0xFF00;

// The fixed 8-byte request: address, function, two 16-bit fields, CRC.
struct Request {
  uint8_t address = 0;
  uint8_t function = 0;
  uint16_t first = 0;   // register or coil address
  uint16_t second = 0;  // count to read, or value to write
};

// Appends the CRC of the bytes, low byte first.
void AppendCRC(Bytes& frame);
// True when the last two bytes are the CRC of the others, low byte first.
bool HasValidCRC(const Bytes& frame);

// An 8-byte frame with a valid CRC; nothing otherwise.
std::optional<Request> ParseRequest(const Bytes& frame);

// address, function, byte count, the registers big-endian, CRC.
Bytes RegistersAnswer(uint8_t address, uint8_t function, const std::vector<uint16_t>& registers);
// address, 0x01, byte count, the coils packed eight to a byte (bit 0 first), CRC.
Bytes CoilsAnswer(uint8_t address, const std::vector<bool>& coils);

// A 32-bit value as two registers, high register first.
std::vector<uint16_t> SplitU32(uint32_t value);

}  // namespace gateway_sim::modbus
