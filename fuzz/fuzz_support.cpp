/*
 * Helpers for the fuzz targets: muting the log, taking an input apart byte by byte, and appending
 * a Modbus CRC.
 */
#include "fuzz_support.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/product/crc.h"

namespace fuzz {

bool QuietLog() {
  adapter::log::SetLevel(adapter::log::Level::Panic);
  return true;
}

uint8_t Input::byte() {
  // Past the end every read gives 0, so even short inputs still make their choices.
  if (used_ >= size_) return 0;
  return data_[used_++];
}

std::string Input::restAsText() const {
  const auto left = rest();
  return std::string(reinterpret_cast<const char*>(left.data()), left.size());
}

Bytes WithModbusCRC(Bytes bytes) {
  const auto crc = adapter::product::getCRC(bytes);
  bytes.insert(bytes.end(), crc.begin(), crc.end());
  return bytes;
}

}  // namespace fuzz
