// Signing of transfer messages: token = MD5 of key + decimal ts + topic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace adapter::protocol::sign {

// The deployment's signing key; set once at start-up.
void SetKey(std::string key);

// The current time (whole seconds since the epoch) and the token for `topic`.
std::pair<int64_t, std::string> GetString(std::string_view topic);

// The token for `topic` at time `ts` with `key`; the receivers' check uses it too.
std::string Token(std::string_view key, int64_t ts, std::string_view topic);

}  // namespace adapter::protocol::sign
