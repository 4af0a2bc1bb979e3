// The bus address of a sub-device, read from its configured URI text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adapter/lib/product/uri.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::product {

inline const Error kAddrError{"addr is error"};

// Range warnings shared by several drivers.
inline constexpr const char* kAddrRangeWarning128 = "set addr:%s is invalid, must be in [1-128]";
inline constexpr const char* kAddrRangeWarning255 = "set addr:%s is invalid, must be in [1-255]";

// Accepted addresses of one driver. `rangeWarning` is a format with one %s,
// filled with the address text when the number is outside [min, max].
struct AddressRange {
  int64_t min;
  int64_t max;
  const char* rangeWarning;
  bool logAccepted;  // log "recv addr :%d" on success
};

// The address as a number: an optional sign followed by decimal digits and
// nothing else; nothing when the text is not such a number or does not fit.
// 64 bits on every host, so that a 32-bit one refuses the same texts, with
// the same lines, as a 64-bit one.
std::optional<int64_t> parseDecimal(const std::string& text);

// Parses the URI text, reads its address as a number and checks it against
// `range`, logging each failure. Returns the number, or nothing on any
// failure. `parsed`, when given, receives the parsed URI.
std::optional<int64_t> ParseDeviceAddress(const std::string& uriText, const AddressRange& range, URI* parsed = nullptr);

}  // namespace adapter::product
