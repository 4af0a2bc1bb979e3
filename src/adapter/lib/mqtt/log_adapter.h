// The MQTT library's own log output in the adapter's log: warnings at warn
// level, errors at error level, one library line per message; the rest of the
// library's output is discarded.
#pragma once

#include <string_view>

namespace adapter::mqtt {

void logWarn(std::string_view text);
void logError(std::string_view text);

// Installed as the library's log callback; `libraryLevel` is one of MOSQ_LOG_*.
void logFromLibrary(int libraryLevel, std::string_view text);

}  // namespace adapter::mqtt
