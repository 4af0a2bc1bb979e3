/*
 * Writes the line and a newline under one mutex shared by every caller, then flushes, so each line
 * appears whole and at once.
 */
#include "gateway-sim/console.h"

#include <cstdio>
#include <mutex>

namespace gateway_sim {

void PrintLine(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace gateway_sim
