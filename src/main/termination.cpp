/*
 * On the first SIGTERM or SIGINT, flushes waiting log lines, restores the default action and
 * raises the same signal again.
 */
#include "main/termination.h"

#include <csignal>

#include "adapter/lib/log/standard_error.h"

namespace iot::main {

TerminationSignals::TerminationSignals(adapter::runtime::Executor loop) : signals_(loop, SIGTERM, SIGINT) {
  signals_.async_wait([](const asio::error_code& failed, int signal) {
    if (failed) return;
    adapter::log::FlushStandardError(kTerminationFlush);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  });
}

}  // namespace iot::main
