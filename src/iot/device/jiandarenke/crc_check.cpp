/*
 * Compares the CRC that getCRC computes over all but the last two bytes with those two bytes, in
 * the byte order the caller names.
 */
#include "iot/device/jiandarenke/crc_check.h"

#include <span>

#include "adapter/lib/product/crc.h"

namespace iot::device::jiandarenke {

bool crcCheck(const adapter::utils::Bytes& bytes, bool lowByteFirst) {
  // Fewer than two bytes leave no CRC to read. Exactly two bytes leave an empty body.
  if (bytes.size() < 2) return false;
  const std::size_t body = bytes.size() - 2;
  const auto crc = adapter::product::getCRC(std::span<const uint8_t>(bytes.data(), body));
  // With lowByteFirst, crc[0] must match the first of the two trailing bytes; otherwise the order
  // is swapped.
  const uint8_t first = lowByteFirst ? crc[0] : crc[1];
  const uint8_t second = lowByteFirst ? crc[1] : crc[0];
  return bytes[body] == first && bytes[body + 1] == second;
}

}  // namespace iot::device::jiandarenke
