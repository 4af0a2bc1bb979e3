// Every record decoded from a received body. The first byte picks the record,
// the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/protocol/envelope.h"
#include "fuzz_support.h"

namespace {

// Only whether Unpack misbehaves matters here: its result is dropped.
template <class Record>
void decode(const std::string& body) {
  Record record;
  (void)record.Unpack(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  fuzz::Input input(data, size);
  // An empty input gives kind 0 and an empty body.
  const uint8_t kind = input.byte();
  // The body is every byte after the first, copied as text.
  const std::string body = input.restAsText();
  // Taken modulo 5, every byte value picks one of the five records; e.g. 7 gives 2, TTMsg.
  switch (kind % 5) {
    case 0:
      decode<adapter::orvex::IOTConfigList>(body);
      break;
    case 1:
      decode<adapter::orvex::IOTCtrl>(body);
      break;
    case 2:
      decode<adapter::orvex::TTMsg>(body);
      break;
    case 3:
      decode<adapter::protocol::MsgHead>(body);
      break;
    case 4:
      decode<adapter::orvex::IOTPowerClean>(body);
      break;
  }
  return 0;
}
