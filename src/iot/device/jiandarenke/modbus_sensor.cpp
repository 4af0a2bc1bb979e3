// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/jiandarenke/modbus_sensor.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/product/modbus_frame.h"
#include "iot/device/jiandarenke/crc_check.h"

namespace iot::device::jiandarenke {
namespace log = adapter::log;

namespace {
// In a read answer, byte 0 is the address, byte 1 the function and byte 2 the byte count. Register
// data starts at byte 3.
constexpr std::size_t kDataOffset = 3;  // after address, function and byte count
}  // namespace

int16_t signedRegister(const Bytes& answer, std::size_t index) {
  const std::size_t at = kDataOffset + 2 * index;
  // Each register is two bytes, high byte first. For example, 0xFF 0x38 forms 0xFF38, which reads
  // as -200.
  return static_cast<int16_t>(static_cast<uint16_t>(answer[at] << 8 | answer[at + 1]));
}

Error ModbusSensor::SetURI(const std::string& uri) {
  // The allowed range is the one each model passed in. An out-of-range URI leaves addr and the
  // poll list as they were.
  const std::optional<int64_t> number = product::ParseDeviceAddress(uri, range_);
  if (!number) return product::kAddrError;
  // The poll list hears of the change before addr moves, and addressTaken is called afterwards.
  // Because madeNow reads addr, queries built after the assignment carry the new address.
  pollList_.addressChanging([this] { return madeNow(); });
  addr = static_cast<uint8_t>(*number);
  std::vector<product::QueryMsg> made = madeNow();
  // madeNow always yields exactly one query, so front() always has a query to read.
  log::Warnf("str :%s", made.front().Msg);
  pollList_.addressTaken(std::move(made));
  return Error();
}

product::QueryMsg ModbusSensor::getQuerySensorStatusMsg() const {
  // The query carries no tag, and UnPackToOrvex decodes answers without reading it.
  return {product::buildRequest(addr, product::kReadHoldingRegisters, query_.reg, query_.count), nullptr};
}

std::vector<product::QueryMsg> ModbusSensor::GetQueryCMD(const orvex::IMessage* msg) {
  // A null message asks for the poll queries. Any other message yields none: an IOTCtrl passes
  // without logging, and any other type logs a warning.
  if (msg == nullptr) return pollList_.list([this] { return madeNow(); });
  if (dynamic_cast<const orvex::IOTCtrl*>(msg) == nullptr) log::Warnf("unknown msg");
  return {};
}

adapter::runtime::Task<RetCode> ModbusSensor::SendCtrlMsg(uint16_t, product::MsgType, const orvex::IMessage*,
                                                          const product::SendCmdMsgToThirdIotHandler&) {
  log::Debugf("unknown ctrl msg.");
  co_return adapter::kRetFailed;
}

adapter::runtime::Task<RetCode> ModbusSensor::SendQueryMsg(uint16_t, product::MsgType, const orvex::IMessage*,
                                                           product::SendQueryMsgToThirdIotHandler) {
  co_return adapter::kRetOK;
}

Bytes ModbusSensor::decodeAnswer(const std::string& frame) {
  Bytes answer;
  // On a failed decode, checkAnswer still judges whatever bytes came back.
  if (!adapter::utils::HexDecode(frame, answer)) log::Warnf("decode failed");
  return answer;
}

bool ModbusSensor::checkAnswer(const Bytes& answer, std::size_t minLength) const {
  if (answer.size() < minLength) {
    log::Warnf("recv invalid data, len:%d", answer.size());
    return false;
  }
  // Only byte 0 is compared with the stored address. With addr still 0, before SetURI has
  // succeeded, only answers from address 0 pass this test.
  if (answer[0] != addr) {
    log::Warnf("data addr:%d != save addr:%d", static_cast<int>(answer[0]), static_cast<int>(addr));
    return false;
  }
  // The CRC is read low byte first.
  return crcCheck(answer, true);
}

}  // namespace iot::device::jiandarenke
