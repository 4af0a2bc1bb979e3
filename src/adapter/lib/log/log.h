// The process-wide levelled logger: one whole line per message on standard
// error, as key=value pairs (or coloured when standard error is a terminal).
#pragma once

#include <fmt/printf.h>

#include <functional>
#include <string>
#include <string_view>

namespace adapter::log {

// Lower numbers are more severe; a message is written when its level number is
// at most the current level's.
enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

void SetLevel(Level level);
Level GetLevel();
inline bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(GetLevel()); }

// Name as written in a line ("warning" for Warn).
std::string_view LevelName(Level level);
// Accepted command-line names, matched without regard to case; unknown names
// give Info.
Level ParseLevel(std::string_view name);

// Plain key=value lines unless `colour`; colour is chosen at start-up from
// whether standard error is a terminal.
void SetColour(bool colour);

// Whether lines go to standard error (the default). A program that only
// watches what is logged, through observers, turns it off.
void SetStandardError(bool on);

// Writes one message (already formatted) at the given level.
void Write(Level level, std::string_view message);

// Formats one line as it would be written (no trailing newline). Exposed for
// tests of the line format.
std::string FormatLine(Level level, std::string_view message, bool colour, std::string_view timeText);
// The line as it is written now (local time, colour as set), with its line break.
std::string LineFor(Level level, std::string_view message);

// Observers see every written message (level and text); tests use them to
// check what was logged. Returns a handle for RemoveObserver.
using Observer = std::function<void(Level, std::string_view)>;
int AddObserver(Observer observer);
void RemoveObserver(int handle);

// printf-style helpers; the format texts are the system's own, verbatim.
template <class... Args>
void Logf(Level level, const char* format, const Args&... args) {
  if (!Enabled(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    Write(level, format);
  } else {
    Write(level, fmt::sprintf(format, args...));
  }
}
template <class... Args>
void Errorf(const char* f, const Args&... a) {
  Logf(Level::Error, f, a...);
}
template <class... Args>
void Warnf(const char* f, const Args&... a) {
  Logf(Level::Warn, f, a...);
}
template <class... Args>
void Infof(const char* f, const Args&... a) {
  Logf(Level::Info, f, a...);
}
template <class... Args>
void Debugf(const char* f, const Args&... a) {
  Logf(Level::Debug, f, a...);
}
template <class... Args>
void Tracef(const char* f, const Args&... a) {
  Logf(Level::Trace, f, a...);
}

}  // namespace adapter::log
