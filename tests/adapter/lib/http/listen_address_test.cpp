/*
 * Table-driven checks of ParseListenAddress. It accepts IPv4 or bracketed IPv6 literals with ports
 * 1 to 65535, and text() gives back the input. Everything else is refused with an error that
 * quotes the input. The second test covers the optional NAME@ prefix.
 */
#include "adapter/lib/http/listen_address.h"

#include <gtest/gtest.h>

namespace adapter::http {
namespace {

TEST(ListenAddress, TakesAddressLiteralsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"0.0.0.0:1", "0.0.0.0", 1},
      {"[::1]:65535", "::1", 65535},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:80x", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1", nullptr, 0},
      {"localhost:8080", nullptr, 0},  // names are not looked up
      {"::1:8080", nullptr, 0},        // IPv6 needs brackets
      {"[127.0.0.1]:8080", nullptr, 0},
      {":8080", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    const ParsedListenAddress parsed = ParseListenAddress(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(parsed.address) << c.text;
      // Only the prefix is checked: it quotes the refused input, and the reason after it may vary.
      EXPECT_TRUE(parsed.error.text().starts_with(std::string("invalid listen address \"") + c.text + "\": "))
          << parsed.error.text();
      continue;
    }
    ASSERT_TRUE(parsed.address) << c.text << ": " << parsed.error.text();
    EXPECT_EQ(parsed.address->host, c.host);
    EXPECT_EQ(parsed.address->port, c.port);
    // text() gives back the accepted input unchanged, IPv6 brackets included.
    EXPECT_EQ(parsed.address->text(), c.text);
    // Without an '@' the name is empty.
    EXPECT_EQ(parsed.address->name, "");
  }
}

TEST(ListenAddress, TakesTheServersNameBeforeAnAt) {
  const ParsedListenAddress named = ParseListenAddress("metrics.building-1.example@10.0.0.5:9464");
  ASSERT_TRUE(named.address) << named.error.text();
  EXPECT_EQ(named.address->name, "metrics.building-1.example");
  // text() leaves the name out and keeps only the address and port.
  EXPECT_EQ(named.address->text(), "10.0.0.5:9464");
  // Refused: an empty name, a name with a space, two '@' signs, and a host name instead of an
  // address after the name.
  for (const char* refused : {"@127.0.0.1:9464", "a b@127.0.0.1:9464", "x@y@127.0.0.1:9464", "name@localhost:9464"}) {
    EXPECT_FALSE(ParseListenAddress(refused).address) << refused;
  }
}

}  // namespace
}  // namespace adapter::http
