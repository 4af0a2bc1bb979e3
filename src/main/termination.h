// How the adapter ends: by a signal, as ever. On SIGTERM or SIGINT the log
// lines still waiting for a slow reader of standard error are written first
// (the last lines before a stop are the ones an operator needs), then the
// process ends by that same signal, so that a service manager sees the usual
// outcome. Nothing is said to the broker: it publishes the will.
// Mended: docs/compatibility.md#mended (SIGTERM and SIGINT)
#pragma once

#include <asio/signal_set.hpp>

#include <chrono>

#include "adapter/lib/runtime/task.h"

namespace iot::main {

// The longest the end waits for the reader of standard error.
inline constexpr std::chrono::seconds kTerminationFlush{5};

class TerminationSignals {
 public:
  explicit TerminationSignals(adapter::runtime::Executor loop);
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  asio::signal_set signals_;
};

}  // namespace iot::main
