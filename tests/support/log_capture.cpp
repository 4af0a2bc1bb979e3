/*
 * Registers an observer with the adapter's log for its own lifetime and keeps every message in a
 * list behind a mutex. The observer and the test's queries may therefore run on different threads,
 * and each query works under the same lock.
 */
#include "support/log_capture.h"

namespace testing_support {

// The old level is read in the initialiser, before SetLevel raises it, so the destructor can
// restore it.
LogCapture::LogCapture() : previousLevel_(adapter::log::GetLevel()) {
  adapter::log::SetLevel(adapter::log::Level::Trace);
  handle_ = adapter::log::AddObserver([this](adapter::log::Level level, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(text)});
  });
}

LogCapture::~LogCapture() {
  adapter::log::RemoveObserver(handle_);
  adapter::log::SetLevel(previousLevel_);
}

std::vector<LoggedLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) n += line.text == text;
  return n;
}

int LogCapture::count(adapter::log::Level level, const std::string& text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) n += line.level == level && line.text == text;
  return n;
}

int LogCapture::countContaining(const std::string& part) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) n += line.text.find(part) != std::string::npos;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testing_support
