/*
 * Registers a log observer that throws from inside the logging call on the first matching message;
 * the destructor unregisters it.
 */
#include "support/planted_failure.h"

#include <stdexcept>

namespace testing_support {

PlantedFailure::PlantedFailure(adapter::log::Level level, std::string part) {
  handle_ = adapter::log::AddObserver([this, level, part = std::move(part)](adapter::log::Level at,
                                                                            std::string_view text) {
    if (fired_ || at != level || text.find(part) == std::string_view::npos) return;
    // Setting the flag before the throw lets every later matching message pass untouched.
    fired_ = true;
    throw std::runtime_error("planted failure");
  });
}

PlantedFailure::~PlantedFailure() { adapter::log::RemoveObserver(handle_); }

}  // namespace testing_support
