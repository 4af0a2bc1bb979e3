/*
 * Renders client options and durations as text for log lines.
 */
#include "adapter/lib/mqtt/options.h"

#include <fmt/format.h>

#include "adapter/lib/mqtt/session.h"

namespace adapter::mqtt {

std::string ClientOptions::serverURL() const { return fmt::format("tcp://{}:{}", host, port); }

std::string DurationText(std::chrono::milliseconds duration) {
  const long long total = duration.count();
  // Under a second stays whole milliseconds: 500 gives "500ms".
  if (total < 1000) return fmt::format("{}ms", total);
  const long long hours = total / 3600000;
  const long long minutes = total / 60000 % 60;
  // Milliseconds within the current minute: 90000 gives hours 0, minutes 1, millis 30000, so "30s"
  // and then "1m30s".
  const long long millis = total % 60000;
  std::string seconds =
      millis % 1000 == 0 ? fmt::format("{}s", millis / 1000) : fmt::format("{}.{:03}s", millis / 1000, millis % 1000);
  // Strips trailing zeros of the fraction only: "1.500s" becomes "1.50s" and then "1.5s", stopping
  // before the dot.
  while (seconds.size() > 2 && seconds.find('.') != std::string::npos && seconds[seconds.size() - 2] == '0') {
    seconds.erase(seconds.size() - 2, 1);  // 1.500s -> 1.5s
  }
  // Zero inner parts still print: 3600000 ms gives "1h0m0s", and 600000 ms gives "10m0s".
  if (hours > 0) return fmt::format("{}h{}m{}", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}", minutes, seconds);
  return seconds;
}

std::string ToString(const ClientOptions& options) {
  std::string will = "none";
  // The will's QoS is always shown as 1; its body is not shown.
  if (options.will) will = fmt::format("{} qos 1 retained {}", options.will->Topic, options.will->Retained);
  return fmt::format(
      "&{{Servers:[{}] ClientID:{} Username:{} CleanSession:{} ProtocolVersion:{} KeepAlive:{} PingTimeout:{} "
      "WriteTimeout:{} ConnectTimeout:{} AutoReconnect:true ReconnectBackoff:{}..{} TCPNoDelay:{} Will:{}}}",
      options.serverURL(), options.clientId, options.userName, options.cleanSession, options.protocolLevel,
      DurationText(kKeepAlive), DurationText(kPingTimeout), DurationText(kWriteTimeout), DurationText(kConnectTimeout),
      DurationText(kReconnectDelayMin), DurationText(kReconnectDelayMax), options.tcpNoDelay, will);
}

}  // namespace adapter::mqtt
