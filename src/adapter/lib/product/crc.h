// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final xor).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace adapter::product {

// The shared table, filled at compile time.
extern const std::array<uint16_t, 256> kCRCTable;

uint16_t crc16(std::span<const uint8_t> bytes);

// The two CRC bytes in the order they are sent: low byte, then high byte.
std::array<uint8_t, 2> getCRC(std::span<const uint8_t> bytes);

}  // namespace adapter::product
