/*
 * Registers a log observer that runs the action once, on the thread that logs the first matching
 * message; the destructor unregisters it.
 */
#include "support/on_log_line.h"

#include <stdexcept>

namespace testing_support {

OnLogLine::OnLogLine(adapter::log::Level level, std::string part, std::function<void()> action) {
  handle_ = adapter::log::AddObserver(
      [this, level, part = std::move(part), action = std::move(action)](adapter::log::Level at, std::string_view text) {
        // exchange() tests and sets the flag in one step, so only one thread can run the action.
        if (at != level || text.find(part) == std::string_view::npos || fired_.exchange(true)) return;
        action();
      });
}

OnLogLine::~OnLogLine() { adapter::log::RemoveObserver(handle_); }

void PlantedFailure() { throw std::runtime_error("planted failure"); }

}  // namespace testing_support
