// Whether a local TCP port is taken, for tests that need a fixed one (the
// adapter's broker address).
#pragma once

#include <chrono>

namespace testing_support {

// True once nothing accepts connections on 127.0.0.1:`port`; false if
// something still does after `timeout`.
bool PortFree(int port, std::chrono::milliseconds timeout);

}  // namespace testing_support
