/*
 * Computes the expected wire texts by hand: hex Modbus frames that end in their CRC, MD5 tokens,
 * the JSON bodies of transfer and answer messages, and the escaped form a log shows them in.
 */
#include "e2e/wire.h"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace e2e {
namespace {

uint16_t Crc16Modbus(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // This is the reflected CRC-16 with start 0xFFFF and polynomial 0xA001: each bit shifts right,
    // and the polynomial is XORed in whenever the dropped bit was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

}  // namespace

std::string ModbusAnswer(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> frame = bytes;
  const uint16_t crc = Crc16Modbus(bytes);
  // The CRC goes low byte first, so a CRC of 0x1234 appends 34 and then 12.
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return Hex(frame.data(), frame.size());
}

std::string Token(const std::string& key, int64_t ts, const std::string& topic) {
  // The parts are joined with no separators: key "k", ts 5 and topic "t" hash the text "k5t".
  const std::string text = key + std::to_string(ts) + topic;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  return Hex(digest, size);
}

std::string TransferBody(int64_t ts, const std::string& token, int id, int resIndex, const std::string& frame) {
  // Doubled braces are literal braces in fmt.
  return fmt::format(R"({{"primative":"TTMsg","ts":{},"ver":3,"token":"{}","id":{},"resIndex":{},"msg":"{}"}})", ts,
                     token, id, resIndex, frame);
}

std::string AnswerBody(int id, int resIndex, const std::string& frame) {
  return fmt::format(R"({{"primative":"TTMsg","id":{},"resIndex":{},"msg":"{}"}})", id, resIndex, frame);
}

std::string AsLogged(const std::string& text) {
  std::string logged;
  for (char c : text) {
    if (c == '"' || c == '\\') logged += '\\';
    logged += c;
  }
  return logged;
}

}  // namespace e2e
