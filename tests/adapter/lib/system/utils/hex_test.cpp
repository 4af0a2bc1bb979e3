/*
 * Tests hex conversion. Encoding writes two lower-case digits per byte. Decoding accepts either
 * case, returns false on bad text, and leaves in the output the bytes it decoded before the fault.
 */
#include "adapter/lib/system/utils/hex.h"

#include <gtest/gtest.h>

namespace adapter::utils {
namespace {

TEST(HexTest, EncodesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(HexEncode(Bytes{0x01, 0x03, 0x00, 0xAB, 0xFF}), "010300abff");
  EXPECT_EQ(HexEncode(Bytes{}), "");
}

struct DecodeCase {
  std::string text;
  bool ok;
  Bytes bytes;
};

TEST(HexTest, DecodesEitherCaseAndRejectsBadText) {
  const DecodeCase cases[] = {
      {"010300abff", true, {0x01, 0x03, 0x00, 0xAB, 0xFF}},
      {"ABcd", true, {0xAB, 0xCD}},
      {"", true, {}},
      {"abc", false, {0xAB}},     // odd length keeps the complete pair
      {"01zz02", false, {0x01}},  // stops at the bad pair
      {"0x10", false, {}},
  };
  // out starts empty for each case, so the comparison shows exactly what HexDecode appended, even
  // when it fails.
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(HexDecode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace adapter::utils
