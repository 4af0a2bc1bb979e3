// Standard error without blocking the event loop: once started, lines wait in
// a bounded buffer (line_output.h) whenever the reader of standard error (the
// journal, a pipe) does not take them at once, and the loop writes them as the
// descriptor becomes writable. Before it is started, and when standard error
// is a regular file (which never holds up its writer), lines are written at
// once, as whole lines.
// Mended: docs/compatibility.md#mended (a stalled reader no longer stalls the adapter)
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace adapter::log {

// How long the exit waits for a reader to take the lines still waiting.
inline constexpr std::chrono::seconds kExitFlushTimeout{10};

// The report of lines dropped while standard error was not taken.
inline constexpr const char* kDroppedLinesText = "log output stalled, dropped %d lines";

// Writes standard error without blocking from now on, driven by `loop`. The
// lines still waiting at exit are written then (at most kExitFlushTimeout).
void WriteStandardErrorOn(asio::any_io_executor loop);

// Writes the lines still waiting, waiting at most `timeout` for the reader.
void FlushStandardError(std::chrono::milliseconds timeout = kExitFlushTimeout);

// Lines dropped since the start because standard error was not taken.
uint64_t DroppedLines();

// One formatted line with its line break, to standard error.
void WriteStandardErrorLine(std::string_view line);

}  // namespace adapter::log
