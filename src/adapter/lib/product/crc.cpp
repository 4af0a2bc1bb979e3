/*
 * Computes the CRC-16/MODBUS checksum with a 256-entry lookup table built once from the reflected
 * polynomial, and returns it as the two bytes in the order they go on the wire.
 */
#include "adapter/lib/product/crc.h"

namespace adapter::product {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint16_t i = 0; i < 256; ++i) {
    uint16_t value = i;
    // Each entry is its index shifted through eight rounds, xoring in the polynomial whenever the
    // bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
    table[i] = value;
  }
  return table;
}

}  // namespace

const std::array<uint16_t, 256> kCRCTable = MakeTable();

uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t value = 0xFFFF;
  // An empty span leaves the initial value, so it returns 0xFFFF.
  for (uint8_t b : bytes) value = static_cast<uint16_t>((value >> 8) ^ kCRCTable[(value ^ b) & 0xFF]);
  return value;
}

std::array<uint8_t, 2> getCRC(std::span<const uint8_t> bytes) {
  uint16_t value = crc16(bytes);
  // For example, 0x1234 becomes {0x34, 0x12}: low byte first.
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

}  // namespace adapter::product
