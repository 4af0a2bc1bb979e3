// The process-wide settings of the connection service: the broker password of
// the deployment and the service's durations (SetPassword and SetTiming write
// them; client.h declares those).
#pragma once

#include <string>

#include "adapter/lib/mqtt/client.h"

namespace adapter::mqtt {

std::string brokerPassword();
Timing serviceTiming();

}  // namespace adapter::mqtt
