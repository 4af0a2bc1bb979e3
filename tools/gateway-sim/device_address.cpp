/*
 * Splits a URI after "://", reads everything up to an optional "?" as the bus number and, if a "?"
 * is there, collects key=value pairs from the text after it.
 */
#include "gateway-sim/device_address.h"

#include <charconv>

namespace gateway_sim {
namespace {

// Items without "=" are skipped, a value may be empty, and when a key repeats the later value
// wins.
void ParseParams(std::string_view text, std::map<std::string, std::string>& params) {
  while (!text.empty()) {
    const size_t end = text.find('&');
    std::string_view item = text.substr(0, end);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos) params[std::string(item.substr(0, equals))] = item.substr(equals + 1);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<DeviceAddress> ParseDeviceAddress(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(scheme + 3);
  const size_t query = rest.find('?');
  std::string_view number = rest.substr(0, query);
  // from_chars takes no leading plus, so one is removed first.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  DeviceAddress address;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), address.bus);
  // An empty number, an overflow beyond uint32, or trailing text such as "12a" all give nothing.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (query != std::string_view::npos) ParseParams(rest.substr(query + 1), address.params);
  return address;
}

}  // namespace gateway_sim
