#include "adapter/lib/system/utils/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <limits>

namespace adapter::utils {
namespace {

std::string asJsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string number(double value) {
  std::string out;
  AppendJsonFloat(out, value);
  return out;
}

struct TextCase {
  std::string in;
  std::string out;
};

TEST(JsonWriterTest, EscapesTextForTheWire) {
  const TextCase cases[] = {
      {"plain", R"("plain")"},
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
      {"q\"s\\", R"("q\"s\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(asJsonString(c.in), c.out) << c.in;
}

TEST(JsonWriterTest, WritesEachInvalidUtf8ByteAsReplacement) {
  const TextCase cases[] = {
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut short at the end
      {"\xc3(", R"("\ufffd(")"},                              // missing continuation
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80z", R"("\ufffdz")"},                              // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(asJsonString(c.in), c.out);
}

// The cases pin where exponent form begins. 1e20 and 123456.789e15 still print in full while 1e21
// does not, and 0.000001 prints in full while 1e-7 does not.
TEST(JsonWriterTest, WritesShortestFloatsWithExponentOnlyAtTheExtremes) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {1e6, "1000000"},
      {123456.789, "123456.789"},
      {0.00001234, "0.00001234"},
      {12.34, "12.34"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456.789e15, "123456789000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number(value), text) << text;
}

// Any finite double, written and read back, is the same double, in the form
// its magnitude calls for.
TEST(JsonWriterTest, FloatsReadBackExactly) {
  // The fixed seed gives the same 200000 bit patterns on every run. Bit-casting them reaches every
  // exponent range, and the NaN and infinity patterns are skipped.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    std::string text = number(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    double magnitude = std::fabs(value);
    // These are the same bounds the fixed cases show: exponent form exactly below 1e-6 or from
    // 1e21 up, and never for zero.
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
  }
}

TEST(JsonWriterTest, WritesCompactNestedStructures) {
  JsonWriter out;
  out.BeginObject();
  out.Key("a");
  out.Int(-1);
  out.Key("list");
  out.BeginArray();
  // The largest 64-bit unsigned value, which a double cannot hold exactly, must come out with
  // every digit.
  out.Uint(18446744073709551615u);
  out.BeginObject();
  out.EndObject();
  out.Null();
  out.EndArray();
  out.Key("x<y");
  out.Bool(false);
  out.EndObject();
  EXPECT_EQ(out.str(), R"({"a":-1,"list":[18446744073709551615,{},null],"x\u003cy":false})");
  EXPECT_FALSE(out.error());
}

TEST(JsonWriterTest, NonFiniteNumbersAreAnEncodingError) {
  const std::pair<double, std::string> cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  // Each case uses a fresh writer, so the error checked is the one Float raised inside the array.
  for (const auto& [value, text] : cases) {
    JsonWriter out;
    out.BeginArray();
    out.Float(value);
    out.EndArray();
    ASSERT_TRUE(out.error());
    EXPECT_EQ(out.error().text(), text);
  }
}

}  // namespace
}  // namespace adapter::utils
