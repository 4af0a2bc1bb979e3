// Signing of transfer messages: token = MD5 of key + decimal ts + topic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace adapter::protocol::sign {

// The gateways check every frame against a key of this many ASCII characters.
// Kept on purpose: docs/compatibility.md#topics
inline constexpr size_t kKeyLength = 13;

// Empty when `key` can be a signing key; otherwise what is wrong with it,
// without the key itself.
std::string KeyProblem(std::string_view key);

// Signs with the deployment's key. The program makes one at start-up and
// hands it to whatever packs frames; it is never copied into a log.
class Signer {
 public:
  explicit Signer(std::string key) : key_(std::move(key)) {}

  // The current time (whole seconds since the epoch) and the token for `topic`.
  std::pair<int64_t, std::string> GetString(std::string_view topic) const;

 private:
  std::string key_;
};

// The token for `topic` at time `ts` with `key`; the receivers' check uses it too.
std::string Token(std::string_view key, int64_t ts, std::string_view topic);

}  // namespace adapter::protocol::sign
