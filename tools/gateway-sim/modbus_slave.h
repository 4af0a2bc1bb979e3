// A Modbus RTU slave at one bus address: reads are answered register by
// register (or coil by coil) from the model's map, writes are applied and,
// when sent as a query, echoed as a real slave does. A read touching an
// address the device lacks, or a frame for another slave, gets no answer.
#pragma once

#include <cstdint>
#include <optional>

#include "gateway-sim/device_model.h"
#include "gateway-sim/modbus_frame.h"

namespace gateway_sim {

class ModbusSlave : public DeviceModel {
 public:
  explicit ModbusSlave(uint8_t address) : address_(address) {}

  std::optional<Answer> answer(const Bytes& frame, TimePoint now) override;
  bool apply(const Bytes& frame, TimePoint now) override;

  uint8_t address() const { return address_; }

 protected:
  // Called once before the registers of one read are taken, so that values
  // spanning several registers come from one consistent state.
  virtual void beforeRead(TimePoint /*now*/) {}
  // One register of a 0x03 or 0x04 read.
  virtual std::optional<uint16_t> readRegister(uint8_t /*function*/, uint16_t /*reg*/, TimePoint /*now*/) {
    return std::nullopt;
  }
  virtual std::optional<bool> readCoil(uint16_t /*coil*/, TimePoint /*now*/) { return std::nullopt; }
  virtual bool writeRegister(uint16_t /*reg*/, uint16_t /*value*/, TimePoint /*now*/) { return false; }
  virtual bool writeCoil(uint16_t /*coil*/, uint16_t /*value*/, TimePoint /*now*/) { return false; }

  // The answer to a read request, or nothing.
  std::optional<Bytes> answerRead(const modbus::Request& request, TimePoint now);

 private:
  std::optional<modbus::Request> requestForMe(const Bytes& frame) const;
  bool write(const modbus::Request& request, TimePoint now);

  uint8_t address_;
};

}  // namespace gateway_sim
