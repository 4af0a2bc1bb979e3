#include "adapter/lib/system/utils/json_repair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace adapter::utils {
namespace {

TEST(JsonRepair, IllFormedTextBecomesReplacementCharactersAndTheRestStays) {
  struct Case {
    std::string body;
    std::optional<std::string> repaired;  // nothing: the body is left as it is
  };
  const Case cases[] = {
      {R"({"a":"plain é 中 \n \u0041 \ud83d\ude00"})", std::nullopt},
      {R"({"a":"\\ud800"})", std::nullopt},  // an escaped backslash, not an escape
      {"{\"a\":\"x\xffy\"}", "{\"a\":\"x\xEF\xBF\xBDy\"}"},
      {"{\"a\":\"\xe4\xb8\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},                  // cut short: each byte
      {"{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},  // an encoded surrogate
      {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\uDBFFz"})", R"({"a":"\ufffdz"})"},
      {R"({"a":"\udc00\ud800\u0041"})", R"({"a":"\ufffd\ufffd\u0041"})"},
      {R"({"a":"\ud800\ud800\udc00"})", R"({"a":"\ufffd\ud800\udc00"})"},  // the second high starts a pair
      {R"({"a":"\ud80"})", std::nullopt},  // not an escape the parser takes: left to refuse
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepairJsonText(c.body), c.repaired) << c.body;
  }
}

}  // namespace
}  // namespace adapter::utils
