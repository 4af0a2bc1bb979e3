/*
 * Routes raw frames for one slave. A frame counts only if it parses and its address matches.
 * Writes go to the subclass's writeCoil or writeRegister. Reads call beforeRead once and then
 * readCoil or readRegister for each address in the range. Any address the subclass refuses drops
 * the whole answer, so the master gets silence instead of a partial reply.
 */
#include "gateway-sim/modbus_slave.h"

#include <vector>

namespace gateway_sim {
namespace {

// A real slave answers at most 125 registers or 2000 coils per read.
constexpr uint16_t kMaxRegistersPerRead = 125;
constexpr uint16_t kMaxCoilsPerRead = 2000;

}  // namespace

std::optional<modbus::Request> ModbusSlave::requestForMe(const Bytes& frame) const {
  auto request = modbus::ParseRequest(frame);
  if (!request || request->address != address_) return std::nullopt;
  return request;
}

std::optional<Answer> ModbusSlave::answer(const Bytes& frame, TimePoint now) {
  auto request = requestForMe(frame);
  if (!request) return std::nullopt;
  if (request->function == modbus::kWriteSingleCoil || request->function == modbus::kWriteSingleRegister) {
    if (!write(*request, now)) return std::nullopt;
    // A successful write is answered by echoing the request frame itself, flagged true.
    return Answer{frame, true};
  }
  auto read = answerRead(*request, now);
  if (!read) return std::nullopt;
  return Answer{std::move(*read), false};
}

// Takes the same write path but produces no answer. A read frame, or a frame for another address,
// returns false.
bool ModbusSlave::apply(const Bytes& frame, TimePoint now) {
  auto request = requestForMe(frame);
  return request && write(*request, now);
}

bool ModbusSlave::write(const modbus::Request& request, TimePoint now) {
  if (request.function == modbus::kWriteSingleCoil) return writeCoil(request.first, request.second, now);
  if (request.function == modbus::kWriteSingleRegister) return writeRegister(request.first, request.second, now);
  return false;
}

std::optional<Bytes> ModbusSlave::answerRead(const modbus::Request& request, TimePoint now) {
  const uint16_t count = request.second;
  if (request.function == modbus::kReadCoils) {
    // The count comes from the request's second field. A count of 0, or one above the cap, gets no
    // answer.
    if (count == 0 || count > kMaxCoilsPerRead) return std::nullopt;
    beforeRead(now);
    std::vector<bool> coils;
    // The counter is 32-bit so the end bound cannot wrap, but the cast back to 16 bits does: first
    // 0xFFFF with count 2 reads 0xFFFF and then 0x0000.
    for (uint32_t coil = request.first; coil < uint32_t{request.first} + count; ++coil) {
      auto value = readCoil(static_cast<uint16_t>(coil), now);
      if (!value) return std::nullopt;
      coils.push_back(*value);
    }
    return modbus::CoilsAnswer(address_, coils);
  }
  if (request.function == modbus::kReadHoldingRegisters || request.function == modbus::kReadInputRegisters) {
    if (count == 0 || count > kMaxRegistersPerRead) return std::nullopt;
    beforeRead(now);
    std::vector<uint16_t> registers;
    for (uint32_t reg = request.first; reg < uint32_t{request.first} + count; ++reg) {
      auto value = readRegister(request.function, static_cast<uint16_t>(reg), now);
      if (!value) return std::nullopt;
      registers.push_back(*value);
    }
    return modbus::RegistersAnswer(address_, request.function, registers);
  }
  // Any other function code gets no answer.
  return std::nullopt;
}

}  // namespace gateway_sim
