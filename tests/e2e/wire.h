// The texts a gateway and the platform exchange with the adapter, computed
// here independently of the adapter's own code: Modbus answers with their
// check bytes, transfer-message tokens and the exact bodies to expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// Lower-case hexadecimal text of `bytes` followed by their CRC-16/MODBUS,
// low byte first: a device answer as a gateway forwards it.
std::string ModbusAnswer(const std::vector<uint8_t>& bytes);

// Lower-case hexadecimal MD5 of key, decimal ts and topic, run together.
std::string Token(const std::string& key, int64_t ts, const std::string& topic);

// The exact body of a signed transfer message.
std::string TransferBody(int64_t ts, const std::string& token, int id, int resIndex, const std::string& frame);

// The body a gateway answers a query with.
std::string AnswerBody(int id, int resIndex, const std::string& frame);

// A body as the adapter's log writes it inside a quoted value.
std::string AsLogged(const std::string& text);

}  // namespace e2e
