// What the event loop tells the service manager while the adapter runs: the
// watchdog's pings, sent by a timer of the loop itself, so that a loop held
// up by anything stops them and the service manager restarts the process;
// and the status line, whenever it changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "adapter/lib/notify/notifier.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::notify {

// How often the status line is looked at.
inline constexpr std::chrono::seconds kStatusCheckEvery{5};

// "WATCHDOG=1" at once and then every half of `period` on the loop's clock,
// for the life of the loop.
runtime::Task<> PingWatchdog(std::shared_ptr<const Notifier> notifier, std::chrono::microseconds period);

// "STATUS=" with `status()` at once and then whenever it changed, checked
// every kStatusCheckEvery.
runtime::Task<> ReportStatus(std::shared_ptr<const Notifier> notifier, std::function<std::string()> status);

}  // namespace adapter::notify
