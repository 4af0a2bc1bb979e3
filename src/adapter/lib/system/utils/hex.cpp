/*
 * Converts between bytes and text with two hex digits per byte. Encoding writes the high four bits
 * first, and decoding accepts either letter case.
 */
#include "adapter/lib/system/utils/hex.h"

namespace adapter::utils {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(std::basic_string_view<unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // For example, byte 0xA7 gives 'a' from its high four bits, then '7' from its low four.
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

bool HexDecode(std::string_view text, Bytes& out) {
  out.clear();
  out.reserve(text.size() / 2);
  // The test i + 1 < size stops before a lone final digit, so odd-length text still decodes its
  // pairs and then fails at the return.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = DigitValue(text[i]);
    int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return text.size() % 2 == 0;
}

}  // namespace adapter::utils
