#include "adapter/lib/log/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "adapter/lib/system/utils/utf8.h"

namespace adapter::log {
namespace {

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& rune) {
  const size_t length = utils::Utf8SequenceLength(s, i);
  if (length == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
  // four. For C3 A9, (0x03 << 6) | 0x29 gives 0xE9.
  rune = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) rune = (rune << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return length;
}

struct RuneRange {
  char32_t first;
  char32_t last;
};

// What a reader cannot see or tell apart: controls, every blank but the ASCII
// space, line and paragraph separators, format characters (invisible joiners,
// direction marks, the byte order mark), private use and noncharacters. Sorted.
constexpr RuneRange kNotPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool IsPrintable(char32_t rune) {
  if (rune >= 0x20 && rune < 0x7F) return true;
  // U+xFFFE and U+xFFFF are noncharacters in every plane.
  if ((rune & 0xFFFE) == 0xFFFE) return false;
  // upper_bound finds the first range starting above the rune, so only the range before it can
  // contain the rune. For 0x00AD that range is {0x00AD, 0x00AD}, so the rune is not printable. For
  // 0x00E9 the same range ends below it, so the rune is printable.
  const auto after = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), rune,
                                      [](char32_t value, const RuneRange& range) { return value < range.first; });
  return after == std::begin(kNotPrintable) || rune > std::prev(after)->last;
}

void AppendEscaped(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (rune < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
  } else if (rune < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
  }
}

}  // namespace

bool IsBare(std::string_view value) {
  for (unsigned char c : value) {
    if (!IsBareChar(c)) return false;
  }
  // An empty value counts as bare, so its key is followed by nothing, as in "msg=".
  return true;
}

void AppendValue(std::string& out, std::string_view value) {
  if (IsBare(value)) {
    out += value;
    return;
  }
  out += '"';
  for (size_t i = 0; i < value.size();) {
    char32_t rune = 0;
    size_t length = DecodeRune(value, i, rune);
    // An invalid byte is escaped on its own and the scan resumes at the next byte, so valid
    // sequences after it are still kept.
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value[i]));
      ++i;
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrintable(rune)) {
      out.append(value.substr(i, length));
    } else {
      AppendEscaped(out, rune);
    }
    i += length;
  }
  out += '"';
}

}  // namespace adapter::log
