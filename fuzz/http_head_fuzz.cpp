// Request heads as any client may send them: the parser never reads past the
// bytes it is given, and whatever it accepts keeps within the limit and
// names a path the server can look up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapter/lib/http/request_head.h"

namespace {

constexpr size_t kLimit = 8192;

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  using Outcome = adapter::http::ParsedHead::Outcome;
  const auto parsed = adapter::http::ParseRequestHead(received, kLimit);
  switch (parsed.outcome) {
    case Outcome::complete:
      Check(parsed.length > 0 && parsed.length <= received.size() && parsed.length <= kLimit);
      Check(!parsed.head.method.empty() && parsed.head.path.starts_with('/'));
      // The same bytes with more behind them are the same request.
      Check(adapter::http::ParseRequestHead(received.substr(0, parsed.length), kLimit).length == parsed.length);
      break;
    case Outcome::malformed:
      Check(parsed.status == 400 || parsed.status == 505);
      break;
    case Outcome::tooLarge:
      Check(received.size() >= kLimit);
      break;
    case Outcome::incomplete:
      Check(received.size() < kLimit);
      break;
  }
  return 0;
}
