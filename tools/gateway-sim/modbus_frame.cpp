/*
 * Builds and checks Modbus RTU frames: it appends and checks the CRC, decodes the fixed 8-byte
 * request, and encodes register and coil read answers, each closed by its CRC.
 */
#include "gateway-sim/modbus_frame.h"

#include "adapter/lib/product/crc.h"

namespace gateway_sim::modbus {

void AppendCRC(Bytes& frame) {
  auto crc = adapter::product::getCRC(frame);
  frame.push_back(crc[0]);
  frame.push_back(crc[1]);
}

bool HasValidCRC(const Bytes& frame) {
  // Under three bytes there is no room for a CRC after at least one byte of content.
  if (frame.size() < 3) return false;
  auto crc = adapter::product::getCRC(std::span(frame.data(), frame.size() - 2));
  return crc[0] == frame[frame.size() - 2] && crc[1] == frame[frame.size() - 1];
}

std::optional<Request> ParseRequest(const Bytes& frame) {
  if (frame.size() != 8 || !HasValidCRC(frame)) return std::nullopt;
  // Both 16-bit fields are big-endian: bytes 01 03 00 08 00 02 give address 1, function 3, first
  // 0x0008 and second 2.
  return Request{frame[0], frame[1], static_cast<uint16_t>(frame[2] << 8 | frame[3]),
                 static_cast<uint16_t>(frame[4] << 8 | frame[5])};
}

Bytes RegistersAnswer(uint8_t address, uint8_t function, const std::vector<uint16_t>& registers) {
  // The byte count is cast to one byte, so it is exact up to 127 registers. ModbusSlave reads at
  // most 125.
  Bytes frame{address, function, static_cast<uint8_t>(registers.size() * 2)};
  for (uint16_t value : registers) {
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value & 0xFF));
  }
  AppendCRC(frame);
  return frame;
}

Bytes CoilsAnswer(uint8_t address, const std::vector<bool>& coils) {
  // The byte count rounds up: 10 coils take 2 bytes, and coil 9 lands in bit 1 of byte 1.
  Bytes data((coils.size() + 7) / 8, 0);
  for (size_t i = 0; i < coils.size(); ++i) {
    if (coils[i]) data[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  Bytes frame{address, kReadCoils, static_cast<uint8_t>(data.size())};
  for (uint8_t b : data) frame.push_back(b);
  AppendCRC(frame);
  return frame;
}

std::vector<uint16_t> SplitU32(uint32_t value) {
  return {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)};
}

}  // namespace gateway_sim::modbus
