/*
 * Checks Md5 against known digests for inputs from empty to eighty characters, comparing the
 * result as a lower-case hex string.
 */
#include "adapter/lib/system/utils/md5.h"

#include <gtest/gtest.h>

namespace adapter::utils {
namespace {

// Digests from RFC 1321's test suite.
TEST(Md5Test, MatchesReferenceDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The input goes into the failure message, so a wrong digest names its text.
  for (const auto& [text, digest] : cases) EXPECT_EQ(Md5(text), digest) << text;
}

}  // namespace
}  // namespace adapter::utils
