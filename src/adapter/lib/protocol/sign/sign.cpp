/*
 * Checks that a key has the required length and only printable characters, and signs a topic with
 * the MD5 of the key, the decimal time in seconds and the topic, joined in that order.
 */
#include "adapter/lib/protocol/sign/sign.h"

#include <chrono>

#include "adapter/lib/system/utils/md5.h"

namespace adapter::protocol::sign {

namespace {

int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string KeyProblem(std::string_view key) {
  if (key.size() != kKeyLength) {
    return "must be " + std::to_string(kKeyLength) + " characters long, not " + std::to_string(key.size());
  }
  // Each byte must lie from 0x20 to 0x7E, space to tilde, so control and non-ASCII bytes are
  // refused.
  for (unsigned char c : key) {
    if (c < 0x20 || c > 0x7E) return "must be printable ASCII characters";
  }
  return {};
}

std::pair<int64_t, std::string> Signer::GetString(std::string_view topic) const {
  int64_t ts = nowSeconds();
  return {ts, Token(key_, ts, topic)};
}

std::string Token(std::string_view key, int64_t ts, std::string_view topic) {
  std::string text(key);
  text += std::to_string(ts);
  text += topic;
  return utils::Md5(text);
}

}  // namespace adapter::protocol::sign
