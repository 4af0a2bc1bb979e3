// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/sutong/stb1l125.h"

#include "adapter/lib/log/log.h"
#include "iot/device/sutong/read_coil_addr.h"

namespace iot::device::sutong {
namespace {

using namespace adapter::product;

// Coil 1 holds the switch state and is written to switch it; power is read from input register
// 0x000E, spanning two registers.
constexpr uint16_t kSwitchCoil = 0x0001;
constexpr uint16_t kPowerRegister = 0x000E;
// Modbus write-single-coil values: 0xFF00 turns the coil on and 0x0000 turns it off.
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;
// Coils the breaker documents; any above is not one of its coils.
constexpr uint16_t kLastKnownCoil = 3;

// A one-coil read answer has an address, a function code, a byte count, one status byte and a
// two-byte CRC, six bytes in all.
constexpr std::size_t kOneCoilAnswerLength = 6;
constexpr std::size_t kByteCountOffset = 2;
constexpr std::size_t kCoilStatusOffset = 3;
// Scale applied to the two-register value before it is reported; for example, a raw 1234 is
// reported as 12340.
constexpr uint64_t kPowerScale = 10;

// Passed whole to BreakerTemplate, which interprets them: here the address range is 1 to 128 and
// an answer's minimum length is 6.
constexpr BreakerTraits kTraits{
    .range = {1, 128, kAddrRangeWarning128, true},
    .answer =
        {
            .stopOnDecodeError = false,
            .minLength = 6,
            .exceptionCode = std::nullopt,
            .reportException = nullptr,
            .crcMinLength = 3,
            .logShortInCrcCheck = false,
            .addrWarning = "data addr:%d != save addr:%d",
        },
    .preCheck = true,
};

}  // namespace

STB1L125::STB1L125() : BreakerTemplate(kTraits) {}

// Each poll cycle sends two queries: the switch coil first, then power.
std::vector<QueryMsg> STB1L125::buildPollQueries() const {
  return {getQueryRemoteSwitchStatusCoilMsg(), getQueryPowerMsg()};
}

QueryMsg STB1L125::getQueryRemoteSwitchStatusCoilMsg() const {
  // The tag records the coil address so that the decoder can tell which coil the answer belongs
  // to.
  return makeQuery("str :%s", kReadCoils, kSwitchCoil, 1, SharedTag<readCoilAddr, kSwitchCoil>());
}

QueryMsg STB1L125::getQueryPowerMsg() const {
  // Reads two registers; the query is tagged with the register address, but decode does not use
  // the query for power answers.
  return makeQuery("power str:%s", kReadInputRegisters, kPowerRegister, 2, SharedTag<readCoilAddr, kPowerRegister>());
}

std::optional<std::string> STB1L125::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  // When switchOn yields no value, no frame is built.
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  // Writes coil 1 at this sub-device's address, with 0xFF00 for on and 0x0000 for off.
  return buildRequest(addr, kWriteSingleCoil, kSwitchCoil, *on ? kCoilOn : kCoilOff);
}

adapter::orvex::IMessagePtr STB1L125::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  // The function code follows the address byte, and it alone decides how the answer is read.
  const uint8_t function = answer[1];
  // Kept on purpose: docs/compatibility.md#quirks (logged, and a coil answer reported even when refused)
  adapter::log::Warnf("data 1 :%d, len:%d", function, answer.size());
  // A coil answer always yields a status carrying the sub id, even when unpacking leaves it
  // without a switch state.
  if (function == kReadCoils) {
    auto status = std::make_shared<adapter::orvex::IOTStatus>();
    status->SubID.ID = subId;
    unpackReadCoilStatus(query, *status, answer);
    return status;
  }
  // Kept on purpose: docs/compatibility.md#quirks (power whatever was asked)
  if (function == kReadInputRegisters) {
    // Example: a value of 250 from the two registers is reported as 2500, while an unreadable
    // value yields nullptr.
    const std::optional<uint32_t> tenths = doubleRegisterValue(answer);
    // Mended: docs/compatibility.md#mended
    // Widened first: a tenfold above 32 bits is still a valid counter.
    return tenths ? powerStatus(subId, uint64_t{*tenths} * kPowerScale) : nullptr;
  }
  // Any other function code, such as a Modbus exception answer with its high bit set, yields
  // nullptr.
  return nullptr;
}

void unpackReadCoilStatus(const QueryMsg* query, adapter::orvex::IOTStatus& status, const Bytes& answer) {
  // Without the query there is no tag saying which coil was asked for, so the status stays bare.
  if (query == nullptr) {
    adapter::log::Warnf("can not find query msg data");
    return;
  }
  const auto* tag = ExtendAs<readCoilAddr>(query);
  if (tag == nullptr) {
    adapter::log::Warnf("invalid extend data of msg");
    return;
  }
  adapter::log::Warnf("get extend msg:%d", tag->value);
  // Exactly six bytes means exactly one data byte, the single coil this driver reads.
  if (answer.size() != kOneCoilAnswerLength) {
    adapter::log::Warnf("invalid coil status, len:%d", answer.size());
    return;
  }
  // The byte count must be 1, matching the single status byte at offset 3.
  if (answer[kByteCountOffset] != 1) {
    adapter::log::Warnf("invalid coil byte count:%d", answer[kByteCountOffset]);
    return;
  }
  processCoilAddrStatus(tag->value, answer[kCoilStatusOffset], status);
}

void processCoilAddrStatus(uint16_t coil, uint8_t coilStatus, adapter::orvex::IOTStatus& status) {
  if (coil == kSwitchCoil) {
    // The raw status byte is stored as it is; the other two fields are fixed.
    status.SPAirSwitchStatus = adapter::orvex::SinglePhaseAirSwitchStatus{coilStatus, true, std::nullopt};
    return;
  }
  // Coil 0 and coils 2 and 3 are left out silently; only addresses above 3 are logged as invalid.
  if (coil > kLastKnownCoil) adapter::log::Warnf("invalid coil addr:%d", coil);
}

}  // namespace iot::device::sutong
