// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/qicheng/dtsu6866.h"

#include <memory>
#include <optional>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/address.h"
#include "adapter/lib/product/modbus_frame.h"

namespace iot::device::qicheng {
namespace log = adapter::log;

namespace {

// Two registers from 0 hold one 32-bit counter, so the answer carries four data bytes.
constexpr uint16_t kEnergyRegister = 0x0000;
constexpr uint16_t kEnergyRegisterCount = 2;
constexpr uint8_t kEnergyByteCount = 4;
// Scales the raw counter into the reported unit, so 123456 counts become 1234.56.
constexpr double kEnergyScale = 0.01;

// SetURI rejects addresses outside 1..128 with kAddrError.
const product::AddressRange kAddressRange{1, 128, "set addr:%s is invalid, must be in [1-128]", false};

// Only the length, address and CRC rules of these checks are used here.
const product::AnswerChecks kAnswerChecks{
    .stopOnDecodeError = true,
    .minLength = 0,
    .exceptionCode = std::nullopt,
    .reportException = nullptr,
    .crcMinLength = 9,
    .logShortInCrcCheck = true,
    .addrWarning = "dev addr of data:%d != dev addr of cur:%d",
};

}  // namespace

// The status carries its sub-device id even when the counter cannot be read, and in that case it
// holds no meter reading.
orvex::IMessagePtr processTotalPower(uint16_t subId, const Bytes& answer) {
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  const std::optional<uint32_t> counter = product::doubleRegisterValue(answer);
  if (counter) status->SMeterStatus = orvex::SmartMeterStatus{*counter * kEnergyScale};
  return status;
}

Error DTSU6866::SetURI(const std::string& uri) {
  const std::optional<int64_t> number = product::ParseDeviceAddress(uri, kAddressRange);
  if (!number) return product::kAddrError;
  // The new address is written between addressChanging and addressTaken, and that order must be
  // kept.
  addressChanging();
  addr = static_cast<uint8_t>(*number);
  addressTaken();
  return Error();
}

// This is the only poll query; its tag lets UnPackToOrvex recognise the answer.
product::QueryMsg DTSU6866::pollQuery() const {
  return {product::buildRequest(addr, product::kReadHoldingRegisters, kEnergyRegister, kEnergyRegisterCount),
          product::SharedTag<energyQuery, kEnergyQueryTag>()};
}

// Checks the length, address and CRC against kAnswerChecks; 9 bytes is the size of a two-register
// read answer.
bool DTSU6866::crcCheck(const Bytes& answer) const { return product::crcCheck(answer, addr, kAnswerChecks); }

orvex::IMessagePtr DTSU6866::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) {
  Bytes answer;
  if (!adapter::utils::HexDecode(frame, answer)) {
    log::Warnf("decode failed");
    return nullptr;
  }
  if (!crcCheck(answer)) {
    // Mended: docs/compatibility.md#mended
    // The bytes as text: raw binary would garble the log line.
    log::Warnf("crc check failed,msg:%s", adapter::utils::HexEncode(answer));
    return nullptr;
  }
  const auto* tag = product::ExtendAs<energyQuery>(query);
  // Beyond the CRC, the answer must be a holding-register read with 4 data bytes that answers the
  // tagged energy query; anything else gives no status.
  if (answer[1] != product::kReadHoldingRegisters || answer[2] != kEnergyByteCount || tag == nullptr ||
      tag->value != kEnergyQueryTag) {
    return nullptr;
  }
  return processTotalPower(subId, answer);
}

}  // namespace iot::device::qicheng
