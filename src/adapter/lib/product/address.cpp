#include "adapter/lib/product/address.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "adapter/lib/log/log.h"

namespace adapter::product {

std::optional<long> parseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
  // from_chars would take a second sign or an empty text's nothing; refuse both.
  if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
  unsigned long magnitude = 0;
  const auto [end, error] = std::from_chars(first, last, magnitude);
  if (error != std::errc() || end != last) return std::nullopt;
  constexpr unsigned long kMaxPositive = static_cast<unsigned long>(std::numeric_limits<long>::max());
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<long>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return magnitude == kMaxPositive + 1 ? std::numeric_limits<long>::min() : -static_cast<long>(magnitude);
}

std::optional<long> ParseDeviceAddress(const std::string& uriText, const AddressRange& range, URI* parsed) {
  auto [uri, error] = NewURI(uriText);
  if (error) {
    log::Warnf("uri failed :%s", uriText);
    return std::nullopt;
  }
  const std::optional<long> number = parseDecimal(uri.Addr);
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
