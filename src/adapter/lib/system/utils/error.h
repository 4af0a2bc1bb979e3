// Results are plain values: an Error is empty on success, or carries a text.
#pragma once

#include <string>
#include <utility>

namespace adapter {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)), failed_(true) {}

  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool failed_ = false;
};

// Result code of operations across the system.
using RetCode = int;
inline constexpr RetCode kRetOK = 0;
inline constexpr RetCode kRetFailed = -1;
inline constexpr RetCode kRetRefused = -2;

}  // namespace adapter
