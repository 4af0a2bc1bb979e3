/*
 * Formats the counters as one line of key=value pairs. Each atomic is loaded on its own, so the
 * line is not a single consistent snapshot.
 */
#include "gateway-sim/summary.h"

#include <fmt/format.h>

namespace gateway_sim {

std::string FormatSummary(const Counters& c) {
  return fmt::format("answered={} commands={} dropped={} corrupted={} bad_tokens={} unknown={} configs={}",
                     c.answered.load(), c.commands.load(), c.dropped.load(), c.corrupted.load(), c.badTokens.load(),
                     c.unknown.load(), c.configs.load());
}

}  // namespace gateway_sim
