/*
 * Cuts text at each separator, searching on from the end of the last match. For example, "a//b"
 * split at "/" gives "a", "", "b".
 */
#include "adapter/lib/system/utils/split.h"

namespace adapter::utils {

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // An empty separator would match everywhere, so the whole text becomes the only piece.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace adapter::utils
