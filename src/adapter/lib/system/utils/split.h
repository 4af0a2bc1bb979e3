#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace adapter::utils {

// Splits at every occurrence of `separator`, keeping empty pieces, so a text
// with k separators gives k+1 pieces. An empty text gives no pieces.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

}  // namespace adapter::utils
