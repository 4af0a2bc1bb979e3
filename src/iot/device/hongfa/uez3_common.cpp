// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/hongfa/uez3_common.h"

#include "adapter/lib/log/log.h"

namespace iot::device::hongfa {
namespace {

using adapter::product::AnswerChecks;
using adapter::product::BreakerTraits;

// This is the read-input-registers function 0x04 with the Modbus exception bit 0x80 set, which
// marks a refused read.
constexpr uint8_t kReadInputRegistersRefused = 0x84;

void reportRefusedRead(const adapter::product::Bytes&) {
  adapter::log::Warnf("read register failed. 功能码使用错误或写入数据有误");
}

// Both UEZ3 models share these answer checks. An answer carrying the 0x84 function is handed to
// reportRefusedRead.
constexpr AnswerChecks kAnswerChecks{
    .stopOnDecodeError = false,
    .minLength = 5,
    .exceptionCode = kReadInputRegistersRefused,
    .reportException = reportRefusedRead,
    .crcMinLength = 3,
    .logShortInCrcCheck = false,
    .addrWarning = "dev addr of data:%d != dev addr of cur:%d",
};

// Both models take bus addresses 1 to 255.
constexpr adapter::product::AddressRange kRange{1, 255, adapter::product::kAddrRangeWarning255, true};

}  // namespace

// The two traits differ only in their last flag: true here, false for the late-check traits that
// UEZ3THREE uses.
constinit const BreakerTraits kUEZ3Traits{kRange, kAnswerChecks, true};
constinit const BreakerTraits kUEZ3LateCheckTraits{kRange, kAnswerChecks, false};

adapter::orvex::IMessagePtr decodeSwitchState(uint16_t subId, const adapter::product::Bytes& answer) {
  const std::optional<uint16_t> value = adapter::product::registerValue(answer);
  if (!value) return nullptr;
  // Only the low byte is compared. For example, 0x0201 has low byte 1 and reports state 1, while
  // low byte 0x07 reports state 0 with the last argument false.
  switch (*value & 0xFF) {
    case 0:
      return adapter::product::switchStatus(subId, 0, true);
    case 1:
      return adapter::product::switchStatus(subId, 1, true);
    default:
      return adapter::product::switchStatus(subId, 0, false);
  }
}

}  // namespace iot::device::hongfa
