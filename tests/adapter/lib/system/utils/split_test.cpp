/*
 * Tests Split. A separator at either end or two side by side yield empty pieces, empty text yields
 * no pieces, a separator may span several characters, and an empty separator leaves the text
 * whole.
 */
#include "adapter/lib/system/utils/split.h"

#include <gtest/gtest.h>

namespace adapter::utils {
namespace {

struct SplitCase {
  std::string text;
  std::string separator;
  std::vector<std::string> pieces;
};

TEST(SplitTest, KeepsEmptyPiecesBetweenSeparators) {
  const SplitCase cases[] = {
      {"/iot/input/gw1/IotCtrl", "/", {"", "iot", "input", "gw1", "IotCtrl"}},
      {"a//b/", "/", {"a", "", "b", ""}},
      {"abc", "/", {"abc"}},
      {"", "/", {}},
      {"a::b", "::", {"a", "b"}},
      {"a/b", "", {"a/b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.separator), c.pieces) << c.text;
}

}  // namespace
}  // namespace adapter::utils
