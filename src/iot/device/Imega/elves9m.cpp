// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/Imega/elves9m.h"

#include "iot/device/Imega/read_coil_addr.h"

namespace iot::device::Imega {
namespace {

using namespace adapter::product;

constexpr uint16_t kStatusRegister = 0x02B4;
constexpr uint16_t kPowerRegister = 0x0011;
constexpr uint16_t kSwitchOnRegister = 0x0161;
constexpr uint16_t kSwitchOffRegister = 0x015F;
constexpr uint16_t kSwitchValue = 0x270F;
constexpr uint16_t kOffBit = 0x0010;
constexpr uint64_t kPowerScale = 10;

constexpr BreakerTraits kTraits{
    .range = {1, 128, kAddrRangeWarning128, true},
    .answer =
        {
            .stopOnDecodeError = true,
            .minLength = 0,
            .exceptionCode = std::nullopt,
            .reportException = nullptr,
            .crcMinLength = 7,
            .logShortInCrcCheck = true,
            .addrWarning = "data addr:%d != save addr:%d",
        },
    .preCheck = true,
};

}  // namespace

Elves9M::Elves9M() : BreakerTemplate(kTraits) {}

// Each poll cycle sends the status query first, then the power query.
std::vector<QueryMsg> Elves9M::buildPollQueries() const {
  return {getQueryRemoteSwitchStatusCoilMsg(), getQueryPowerMsg()};
}

QueryMsg Elves9M::getQueryRemoteSwitchStatusCoilMsg() const {
  // The tag carries the register being read, so decode can tell which query an answer belongs to.
  return makeQuery("str :%s", kReadHoldingRegisters, kStatusRegister, 1, SharedTag<readCoilAddr, kStatusRegister>());
}

QueryMsg Elves9M::getQueryPowerMsg() const {
  // Power spans two registers, which decode joins into one 32-bit value.
  return makeQuery("power str:%s", kReadHoldingRegisters, kPowerRegister, 2, SharedTag<readCoilAddr, kPowerRegister>());
}

std::optional<std::string> Elves9M::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  // No request is built when switchOn gives nothing. Otherwise on and off write the same value to
  // different registers at the device's addr.
  return buildRequest(addr, kWriteSingleRegister, *on ? kSwitchOnRegister : kSwitchOffRegister, kSwitchValue);
}

adapter::orvex::IMessagePtr Elves9M::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  // Kept on purpose: docs/compatibility.md#quirks (only function 03)
  if (answer[1] != kReadHoldingRegisters) return nullptr;
  // Answers whose query carries no readCoilAddr tag are not decoded.
  const auto* tag = ExtendAs<readCoilAddr>(query);
  if (tag == nullptr) return nullptr;
  if (tag->value == kStatusRegister) {
    const std::optional<uint16_t> word = registerValue(answer);
    // A set off bit reports 0 and a clear one reports 1. For example, word 0x0010 gives 0 and
    // 0x0000 gives 1.
    return word ? switchStatus(subId, (*word & kOffBit) ? 0 : 1, true) : nullptr;
  }
  if (tag->value == kPowerRegister) {
    // For example, 500,000,000 times ten is 5,000,000,000, which is beyond the uint32 range.
    const std::optional<uint32_t> tenths = doubleRegisterValue(answer);
    // Mended: docs/compatibility.md#mended
    // Widened first: a tenfold above 32 bits is still a valid counter.
    return tenths ? powerStatus(subId, uint64_t{*tenths} * kPowerScale) : nullptr;
  }
  // A tag naming any other register yields no message.
  return nullptr;
}

}  // namespace iot::device::Imega
