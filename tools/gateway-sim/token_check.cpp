/*
 * Concatenates the key, the decimal time stamp and the topic, then compares their MD5 with the
 * token as exact strings.
 */
#include "gateway-sim/token_check.h"

#include "adapter/lib/system/utils/md5.h"

namespace gateway_sim {

bool TokenCheck::valid(int64_t ts, std::string_view topic, std::string_view token) const {
  std::string text = key_;
  text += std::to_string(ts);
  text += topic;
  return adapter::utils::Md5(text) == token;
}

}  // namespace gateway_sim
