// Whole lines on standard output from several threads without interleaving.
#pragma once

#include <string_view>

namespace gateway_sim {

void PrintLine(std::string_view line);

}  // namespace gateway_sim
