// Records every message logged while it lives, for assertions on log texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "adapter/lib/log/log.h"

namespace testing_support {

struct LoggedLine {
  adapter::log::Level level;
  std::string text;
};

class LogCapture {
 public:
  // Raises the level to trace while capturing so nothing is filtered out.
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const;
  // Number of messages equal to `text` (at `level` when given).
  int count(const std::string& text) const;
  int count(adapter::log::Level level, const std::string& text) const;
  // Number of messages that contain `part`.
  int countContaining(const std::string& part) const;
  bool contains(const std::string& text) const { return count(text) > 0; }
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
  adapter::log::Level previousLevel_;
  int handle_;
};

}  // namespace testing_support
