/*
 * Keeps the logger's process-wide settings in atomics and formats each message as a key=value line
 * or a coloured line. Each line goes to standard error, and the message goes to every registered
 * observer. The observer map is guarded by a mutex, while the haveObservers flag lets Write skip
 * the lock when nobody is registered.
 */
#include "adapter/lib/log/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

#include "adapter/lib/log/quote.h"
#include "adapter/lib/log/standard_error.h"

namespace adapter::log {
namespace {

// Before the command line is read the level is info.
std::atomic<int> currentLevel{static_cast<int>(Level::Info)};
std::atomic<bool> colourOutput{false};
std::atomic<bool> standardError{true};

std::mutex observersMutex;
std::map<int, Observer> observers;
int nextObserver = 1;
std::atomic<bool> haveObservers{false};

// Kept on purpose: docs/compatibility.md#log-lines (level names)
constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

int ColourCode(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace:
      return 37;
    case Level::Warn:
      return 33;
    case Level::Info:
      return 36;
    default:
      return 31;
  }
}

std::string UpperFour(Level level) {
  // Every level name has at least four letters, so the tag is always four wide: "warning" gives
  // "WARN" and "debug" gives "DEBU".
  std::string name(LevelName(level).substr(0, 4));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

void SetLevel(Level level) { currentLevel.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(currentLevel.load(std::memory_order_relaxed)); }
void SetColour(bool colour) { colourOutput.store(colour); }
void SetStandardError(bool on) { standardError.store(on); }

// at() throws std::out_of_range for a number outside 0 to 6.
std::string_view LevelName(Level level) { return kNames.at(static_cast<size_t>(level)); }

// Kept on purpose: docs/compatibility.md#command-line
Level ParseLevel(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // "warn" and "warning" both give Warn, since the loop below matches the written names. An
  // unknown name such as "verbose" falls through to Info.
  if (lower == "warn") return Level::Warn;
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (lower == kNames[i]) return static_cast<Level>(i);
  }
  return Level::Info;
}

// Kept on purpose: docs/compatibility.md#log-lines (the line format)
std::string FormatLine(Level level, std::string_view message, bool colour, std::string_view timeText) {
  if (colour) {
    // The coloured form drops one trailing line break and pads the message to 44 columns. The
    // plain form quotes each value as needed: the time text contains a space, so it is always
    // quoted, while "level=info msg=started" stays bare.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return fmt::format("\x1b[{}m{}\x1b[0m[{}] {:<44} ", ColourCode(level), UpperFour(level), timeText, message);
  }
  std::string line = "time=";
  AppendValue(line, timeText);
  line += " level=";
  AppendValue(line, LevelName(level));
  line += " msg=";
  AppendValue(line, message);
  return line;
}

std::string LineFor(Level level, std::string_view message) {
  std::string line = FormatLine(level, message, colourOutput.load(), LocalTimeText());
  line += '\n';
  return line;
}

void Write(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  if (standardError.load(std::memory_order_relaxed)) WriteStandardErrorLine(LineFor(level, message));
  // Acquire pairs with the release stores in AddObserver and RemoveObserver. Observers run while
  // observersMutex is held, so an observer must not log or add or remove observers itself.
  if (haveObservers.load(std::memory_order_acquire)) {
    std::lock_guard lock(observersMutex);
    for (auto& [handle, observer] : observers) observer(level, message);
  }
}

int AddObserver(Observer observer) {
  std::lock_guard lock(observersMutex);
  // Handles start at 1 and only grow, so a removed handle is never given out again.
  int handle = nextObserver++;
  observers.emplace(handle, std::move(observer));
  haveObservers.store(true, std::memory_order_release);
  return handle;
}

void RemoveObserver(int handle) {
  std::lock_guard lock(observersMutex);
  observers.erase(handle);
  // The flag drops back to false once the last observer is gone, so Write no longer takes the
  // lock.
  haveObservers.store(!observers.empty(), std::memory_order_release);
}

}  // namespace adapter::log
