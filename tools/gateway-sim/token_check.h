// The check a gateway makes on every transfer message: the token must be the
// lower-case hex MD5 of the signing key, the decimal time stamp and the topic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gateway_sim {

class TokenCheck {
 public:
  // An empty key turns the check off.
  explicit TokenCheck(std::string key) : key_(std::move(key)) {}

  bool enabled() const { return !key_.empty(); }
  bool valid(int64_t ts, std::string_view topic, std::string_view token) const;

 private:
  std::string key_;
};

}  // namespace gateway_sim
