#include "adapter/lib/system/utils/json_repair.h"

#include <cstdint>

#include "adapter/lib/system/utils/utf8.h"

namespace adapter::utils {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr size_t kEscapeLength = 6;  // \uXXXX

// The code unit of the "\uXXXX" escape at `at`, if there is one.
std::optional<uint16_t> escapedUnit(std::string_view body, size_t at) {
  // Six characters are needed from `at`, so a backslash near the end of the body gives nothing.
  if (at + kEscapeLength > body.size() || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
  uint16_t unit = 0;
  for (size_t i = at + 2; i < at + kEscapeLength; ++i) {
    const char c = body[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<uint16_t>(unit << 4 | digit);
  }
  return unit;
}

bool isHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Copies the body into a repaired text only once something needs repair.
class Repair {
 public:
  explicit Repair(std::string_view body) : body_(body) {}

  // Calls must come in ascending, non-overlapping order: `from` may not lie before copied_, the
  // end of the last replaced span.
  void replace(size_t from, size_t to, std::string_view with) {
    if (!out_) out_.emplace().reserve(body_.size() + 16);
    out_->append(body_.substr(copied_, from - copied_));
    out_->append(with);
    copied_ = to;
  }

  // Gives nothing when replace never ran, which tells the caller the body needs no repair.
  std::optional<std::string> finish() {
    if (out_) out_->append(body_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view body_;
  size_t copied_ = 0;
  std::optional<std::string> out_;
};

}  // namespace

std::optional<std::string> RepairJsonText(std::string_view body) {
  Repair repair(body);
  for (size_t i = 0; i < body.size();) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\\') {
      const std::optional<uint16_t> unit = escapedUnit(body, i);
      if (!unit || (!isHighSurrogate(*unit) && !isLowSurrogate(*unit))) {
        // Any other escape: its second character is never a string's end.
        i += 2;
        continue;
      }
      const std::optional<uint16_t> next = escapedUnit(body, i + kEscapeLength);
      if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
        i += 2 * kEscapeLength;
        continue;
      }
      repair.replace(i, i + kEscapeLength, kReplacementEscape);
      i += kEscapeLength;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Each bad lead byte is replaced on its own and the scan resumes at the next byte, so one bad
    // byte costs one replacement.
    const size_t length = Utf8SequenceLength(body, i);
    if (length == 0) {
      repair.replace(i, i + 1, kReplacementCharacter);
      ++i;
      continue;
    }
    i += length;
  }
  return repair.finish();
}

}  // namespace adapter::utils
