// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Turns the adapter's log off: a line per input would dominate the run time.
// Returns true so it can initialise a static.
bool QuietLog();

// Takes bytes off the front of a fuzz input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, 0 when the input is used up.
  uint8_t byte();
  // Whatever is left.
  std::span<const uint8_t> rest() const { return {data_ + used_, size_ - used_}; }
  std::string restAsText() const;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

// `bytes` followed by their CRC-16/MODBUS, as a device would send them.
Bytes WithModbusCRC(Bytes bytes);

}  // namespace fuzz
