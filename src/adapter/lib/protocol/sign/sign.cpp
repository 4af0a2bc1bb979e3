#include "adapter/lib/protocol/sign/sign.h"

#include <chrono>
#include <mutex>

#include "adapter/lib/system/utils/md5.h"

namespace adapter::protocol::sign {

namespace {

std::mutex keyMutex;
std::string& signingKey() {
  static std::string key;
  return key;
}

std::string currentKey() {
  std::lock_guard lock(keyMutex);
  return signingKey();
}

int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void SetKey(std::string key) {
  std::lock_guard lock(keyMutex);
  signingKey() = std::move(key);
}

std::pair<int64_t, std::string> GetString(std::string_view topic) {
  int64_t ts = nowSeconds();
  return {ts, Token(currentKey(), ts, topic)};
}

std::string Token(std::string_view key, int64_t ts, std::string_view topic) {
  std::string text(key);
  text += std::to_string(ts);
  text += topic;
  return utils::Md5(text);
}

}  // namespace adapter::protocol::sign
