/*
 * Turns a sub-device's URI text into a numeric bus address. The URI is parsed, its address part
 * read as a signed decimal, and the number checked against the driver's range. Each refusal logs a
 * warning and yields nothing.
 */
#include "adapter/lib/product/address.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "adapter/lib/log/log.h"

namespace adapter::product {

std::optional<int64_t> parseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
  // from_chars would take a second sign or an empty text's nothing; refuse both.
  if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
  uint64_t magnitude = 0;
  // Only the magnitude is parsed, into uint64, and the sign handled above decides the negation;
  // trailing text such as "12a" leaves end short of last and is refused.
  const auto [end, error] = std::from_chars(first, last, magnitude);
  if (error != std::errc() || end != last) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  // A negative magnitude may be one more than INT64_MAX, so "-9223372036854775808" maps straight
  // to INT64_MIN, because negating that magnitude as int64 would overflow.
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

std::optional<int64_t> ParseDeviceAddress(const std::string& uriText, const AddressRange& range, URI* parsed) {
  auto [uri, error] = NewURI(uriText);
  if (error) {
    log::Warnf("uri failed :%s", uriText);
    return std::nullopt;
  }
  const std::optional<int64_t> number = parseDecimal(uri.Addr);
  if (!number) {
    log::Warnf("set addr:%s is invalid, must be number", uri.Addr);
    return std::nullopt;
  }
  if (*number < range.min || *number > range.max) {
    log::Warnf(range.rangeWarning, uri.Addr);
    return std::nullopt;
  }
  if (range.logAccepted) log::Warnf("recv addr :%d", *number);
  if (parsed != nullptr) *parsed = std::move(uri);
  return number;
}

}  // namespace adapter::product
