// The shared shape of the read-only Modbus sensors: an address from the URI,
// one holding-register query, no commands, and answers accepted only from
// their own address with a correct CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/product/address.h"
#include "adapter/lib/product/poll_list.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::jiandarenke {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// The registers a sensor's poll query reads.
struct SensorQuery {
  uint16_t reg;
  uint16_t count;
};

// Bus addresses of this vendor's sensors.
inline const product::AddressRange kSensorAddressRange{1, 254, "set addr:%s is invalid, must be in [1-254]", true};

// Register `index` (0 the first) of an answer as a signed 16-bit number; the
// caller has checked that the answer holds it.
int16_t signedRegister(const Bytes& answer, std::size_t index);

class ModbusSensor : public product::IProduct {
 public:
  // `range` outlives the sensor: each model's is a constant.
  ModbusSensor(const SensorQuery& query, const product::AddressRange& range) : query_(query), range_(range) {}

  std::vector<product::QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<product::QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override;
  product::TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const orvex::IMessage*) override { return {}; }
  // Refused: a sensor takes no commands, so nothing is sent and the core
  // starts no follow-up queries.
  adapter::runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                              const product::SendCmdMsgToThirdIotHandler& handler) override;
  // Sends nothing: there is no follow-up of a command the sensor refused.
  adapter::runtime::Task<RetCode> SendQueryMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                               product::SendQueryMsgToThirdIotHandler handler) override;
  Error SetURI(const std::string& uri) override;

  uint8_t address() const { return addr; }

 protected:
  // An answer of one register: address, function, count, the register, CRC.
  static constexpr std::size_t kOneRegisterAnswerLength = 7;
  static constexpr std::size_t kOneRegisterLowByte = 4;

  // Decodes the answer text, going on with the bytes before a fault (logged).
  static Bytes decodeAnswer(const std::string& frame);
  // At least `minLength` bytes, from this sensor, CRC right; the length and
  // address refusals are logged, a CRC refusal is not.
  // Kept on purpose: docs/compatibility.md#quirks (a CRC refusal says nothing)
  bool checkAnswer(const Bytes& answer, std::size_t minLength) const;

  uint8_t addr = 0;

 private:
  product::QueryMsg getQuerySensorStatusMsg() const;

  std::vector<product::QueryMsg> madeNow() const { return {getQuerySensorStatusMsg()}; }

  const SensorQuery query_;
  const product::AddressRange& range_;
  product::PollList pollList_;
};

}  // namespace iot::device::jiandarenke
