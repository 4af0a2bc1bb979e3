// The Delixi energy meter, read over DL/T 645-2007: addressed on the bus by its
// serial number, frames checked by an 8-bit sum. It takes no commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/meter_template.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::delixi {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// The meter's bus address: the serial number in BCD, least significant first.
using MeterAddress = std::array<uint8_t, 6>;

inline const Error kInvalidSN{"invalid sn"};

// Serial number text (at most 12 decimal digits) to the meter address;
// refusals are logged.
std::pair<MeterAddress, Error> initSnByteArrFromSnStr(const std::string& sn);

// The complete request frame for the 6-byte `address`: preamble, both start
// bytes, `body`, sum and end byte. Nothing when the address is not 6 bytes.
std::optional<Bytes> packHead(std::span<const uint8_t> address, std::span<const uint8_t> body);

// Checks end byte, start bytes, meter address and sum (each refusal logged);
// the payload (control code, length, data) when the frame is accepted.
std::optional<Bytes> msgCheckAndGetPayload(std::span<const uint8_t> address, const Bytes& frame);

// Fills `status` with the reading of a normal answer's payload; an error
// (logged) when the payload's length does not hold a reading.
Error unpackElecPowerRet(orvex::IOTStatus& status, const Bytes& payload);

class DDSU6606 : public product::MeterTemplate {
 public:
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

  uint8_t address() const { return addr; }
  const MeterAddress& meterAddress() const { return snByteArr; }

 private:
  product::QueryMsg pollQuery() const override;

  // A field of the driver that nothing reads, kept with its name.
  [[maybe_unused]] bool isModBus = true;
  uint8_t addr = 0;
  std::string snStr;
  MeterAddress snByteArr{};
};

}  // namespace iot::device::delixi
