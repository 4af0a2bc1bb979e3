/*
 * Holds the process-wide broker password and timing behind one mutex. Each setter and getter takes
 * the lock, and the getters return copies, so readers hold nothing shared.
 */
#include "adapter/lib/mqtt/settings.h"

#include <mutex>

namespace adapter::mqtt {
namespace {

std::mutex settingsMutex;
std::string password;
Timing timing;

}  // namespace

void SetPassword(std::string value) {
  std::lock_guard lock(settingsMutex);
  password = std::move(value);
}

void SetTiming(Timing value) {
  std::lock_guard lock(settingsMutex);
  timing = value;
}

std::string brokerPassword() {
  std::lock_guard lock(settingsMutex);
  return password;
}

Timing serviceTiming() {
  std::lock_guard lock(settingsMutex);
  return timing;
}

}  // namespace adapter::mqtt
