#include "adapter/lib/mqtt/log_adapter.h"

#include <mosquitto.h>

#include "adapter/lib/log/log.h"

namespace adapter::mqtt {

// The library's text is written as it is: it is not a format.
void logWarn(std::string_view text) { log::Write(log::Level::Warn, text); }
void logError(std::string_view text) { log::Write(log::Level::Error, text); }

void logFromLibrary(int libraryLevel, std::string_view text) {
  if (libraryLevel == MOSQ_LOG_WARNING) {
    logWarn(text);
  } else if (libraryLevel == MOSQ_LOG_ERR) {
    logError(text);
  }
}

}  // namespace adapter::mqtt
