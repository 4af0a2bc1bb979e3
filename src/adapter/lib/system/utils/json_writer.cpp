#include "adapter/lib/system/utils/json_writer.h"

#include <charconv>
#include <cmath>

#include "adapter/lib/system/utils/utf8.h"

namespace adapter::utils {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHexDigits[(code >> 12) & 0xF];
  out += kHexDigits[(code >> 8) & 0xF];
  out += kHexDigits[(code >> 4) & 0xF];
  out += kHexDigits[code & 0xF];
}

// ASCII that goes out as it is: not a control character, a quote, a
// backslash, nor one of the three that are always escaped.
bool plainAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendAsciiByte(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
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
    case '<':
    case '>':
    case '&':
      appendUnicodeEscape(out, static_cast<unsigned char>(c));
      return;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        appendUnicodeEscape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
  }
}

// to_chars writes at least two exponent digits ("1e-07"); the wire form drops
// the padding zero of a negative exponent ("1e-7") and keeps positive ones
// as they are ("1e+21").
void trimNegativeExponent(std::string& out, size_t start) {
  size_t n = out.size();
  if (n - start >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out[n - 2] = out[n - 1];
    out.pop_back();
  }
}

// Lays out "[-]d[.ddd]e±XX" as plain decimal with the same digits.
void appendFixed(std::string& out, std::string_view scientific) {
  if (!scientific.empty() && scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain text, most of every text, are copied whole.
    size_t plainEnd = i;
    while (plainEnd < text.size() && plainAscii(text[plainEnd])) ++plainEnd;
    if (plainEnd > i) {
      out.append(text, i, plainEnd - i);
      i = plainEnd;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendAsciiByte(out, text[i]);
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / A9) end lines in some script parsers.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(text[i + 2]) & 1));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendJsonFloat(std::string& out, double number) {
  // Shortest round-trip digits come from the scientific form; the fixed form
  // is laid out from them, so large whole numbers end in zeros rather than in
  // the binary value's exact digits.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view scientific(buffer, result.ptr - buffer);
  double magnitude = std::fabs(number);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    size_t start = out.size();
    out.append(scientific);
    trimNegativeExponent(out, start);
    return;
  }
  appendFixed(out, scientific);
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMembers_.empty()) {
    if (hasMembers_.back()) out_ += ',';
    hasMembers_.back() = true;
  }
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  hasMembers_.push_back(false);
}

void JsonWriter::EndObject() {
  out_ += '}';
  hasMembers_.pop_back();
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  hasMembers_.push_back(false);
}

void JsonWriter::EndArray() {
  out_ += ']';
  hasMembers_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  beforeValue();
  AppendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  beforeValue();
  AppendJsonString(out_, text);
}

void JsonWriter::Int(int64_t number) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::Uint(uint64_t number) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::Float(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    if (!error_) {
      error_ = Error(std::string("json: unsupported value: ") +
                     (std::isnan(number) ? "NaN" : (number > 0 ? "+Inf" : "-Inf")));
    }
    out_ += "null";  // keeps the text well formed; the error decides its use
    return;
  }
  AppendJsonFloat(out_, number);
}

void JsonWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

}  // namespace adapter::utils
