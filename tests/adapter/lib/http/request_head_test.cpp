/*
 * Checks ParseRequestHead on byte strings against an 8192-byte limit. Each case checks the outcome
 * it picks (complete, incomplete, malformed with a status, or tooLarge). Complete cases also check
 * how many bytes the head took and the method, path, query, keepAlive and hasBody it reads. One
 * case has a leading blank line and a following request, and a table covers line endings,
 * versions, body fields and refusals. The last test pins the limit to the byte.
 */
#include "adapter/lib/http/request_head.h"

#include <gtest/gtest.h>

namespace adapter::http {
namespace {

using Outcome = ParsedHead::Outcome;

constexpr size_t kLimit = 8192;

TEST(RequestHead, ReadsTheRequestLineAndTheFieldsThatMatter) {
  // The leading CRLF is taken as part of the head, but the trailing "GET /" (5 bytes) belongs to
  // the next request, so length stops before it; "Close" inside a comma list ends keep-alive.
  const std::string head = "\r\nGET /events?since=3 HTTP/1.1\r\nHost: x\r\nconnection: Upgrade, Close\r\n\r\nGET /";
  const ParsedHead parsed = ParseRequestHead(head, kLimit);
  ASSERT_EQ(parsed.outcome, Outcome::complete);
  EXPECT_EQ(parsed.length, head.size() - 5);
  EXPECT_EQ(parsed.head.method, "GET");
  EXPECT_EQ(parsed.head.path, "/events");
  EXPECT_EQ(parsed.head.query, "since=3");
  EXPECT_FALSE(parsed.head.keepAlive);
  EXPECT_FALSE(parsed.head.hasBody);
}

TEST(RequestHead, TableOfHeads) {
  struct Case {
    std::string head;
    Outcome outcome;
    int status = 0;         // malformed
    bool keepAlive = true;  // complete
    bool hasBody = false;   // complete
  };
  // HTTP/1.0 keeps the connection only with Connection: keep-alive, a Content-Length of 000 means
  // no body while chunked means one, and an unknown version gets 505 where the other refusals get
  // 400.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::complete},
      {"GET / HTTP/1.1\nHost: x\n\n", Outcome::complete},  // bare line feeds
      {"GET / HTTP/1.0\r\n\r\n", Outcome::complete, 0, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Outcome::complete, 0, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", Outcome::complete, 0, true, true},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 000\r\n\r\n", Outcome::complete, 0, true, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", Outcome::complete, 0, true, true},
      {"GET / HTTP/1.1\r\nHost: x\r\n", Outcome::incomplete},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", Outcome::incomplete},
      {"", Outcome::incomplete},
      {"GET / HTTP/1.1\r\n\r\n", Outcome::malformed, 400},  // no Host
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", Outcome::malformed, 505},
      {"GET / HTTP/1.1 \r\nHost: x\r\n\r\n", Outcome::malformed, 400},
      {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::malformed, 400},
      {"GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::malformed, 400},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", Outcome::malformed, 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", Outcome::malformed, 400},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", Outcome::malformed, 400},
      {"GET / HTTP/1.1\r\nHost: x\x01y\r\n\r\n", Outcome::malformed, 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", Outcome::malformed, 400},
      {"G\xff / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::malformed, 400},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), Outcome::malformed, 400},  // TLS
  };
  for (const auto& c : cases) {
    const ParsedHead parsed = ParseRequestHead(c.head, kLimit);
    EXPECT_EQ(parsed.outcome, c.outcome) << c.head;
    if (c.outcome == Outcome::malformed) {
      EXPECT_EQ(parsed.status, c.status) << c.head;
    }
    // Each complete case is exactly one head, so length must equal the whole string.
    if (c.outcome != Outcome::complete) continue;
    EXPECT_EQ(parsed.length, c.head.size()) << c.head;
    EXPECT_EQ(parsed.head.keepAlive, c.keepAlive) << c.head;
    EXPECT_EQ(parsed.head.hasBody, c.hasBody) << c.head;
  }
}

TEST(RequestHead, AHeadIsTooLargeOnceTheLimitHoldsNoEnd) {
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nCookie: ";
  // start is 33 bytes, so 33 + 8155 + 4 = 8192: the head ends exactly at the limit.
  const std::string atLimit = start + std::string(kLimit - start.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(ParseRequestHead(atLimit, kLimit).outcome, Outcome::complete);
  // One byte more, 8193, is tooLarge even though its end is in the string.
  const std::string over = start + std::string(kLimit - start.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_EQ(ParseRequestHead(over, kLimit).outcome, Outcome::tooLarge);
  // The first 8191 bytes end in a single CRLF with no blank line and stay within the limit, so
  // more may still come.
  EXPECT_EQ(ParseRequestHead(over.substr(0, kLimit - 1), kLimit).outcome, Outcome::incomplete);
  // 200033 bytes with no end at all are tooLarge rather than incomplete.
  EXPECT_EQ(ParseRequestHead(start + std::string(200000, 'a'), kLimit).outcome, Outcome::tooLarge);
}

}  // namespace
}  // namespace adapter::http
