/*
 * Tests the adapter's logger. Level names are parsed without regard to case, and unknown names
 * fall back to Info. Messages below the set level are dropped. Each line is rendered either as
 * key=value text or in a coloured terminal form. FormatLine is called directly with a fixed time
 * string so its output can be compared exactly, while the Errorf/Warnf/Infof family is observed
 * through a LogCapture or through gtest's stderr capture. SetLevel and SetStandardError are free
 * functions that change settings used by every later log call.
 */
#include "adapter/lib/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace alog = adapter::log;
using alog::Level;

TEST(LogLevel, NamesMatchWithoutCaseAndUnknownNamesGiveInfo) {
  // Each pair is an input name and the level ParseLevel must return: "warn" and "warning" both
  // give Warn, while "verbose" and the empty string are not level names and give Info.
  const std::vector<std::pair<std::string, Level>> cases = {
      {"panic", Level::Panic}, {"FATAL", Level::Fatal},  {"error", Level::Error},  {"warn", Level::Warn},
      {"WARN", Level::Warn},   {"warning", Level::Warn}, {"Warning", Level::Warn}, {"info", Level::Info},
      {"debug", Level::Debug}, {"Trace", Level::Trace},  {"verbose", Level::Info}, {"", Level::Info},
  };
  // The name is streamed into the failure message so that a mismatch shows which row failed.
  for (const auto& [name, level] : cases) EXPECT_EQ(alog::ParseLevel(name), level) << name;
}

TEST(LogLevel, OnlyMessagesAtOrAboveTheLevelAreWritten) {
  // LogCapture collects each written line as an entry whose text field holds the message, so the
  // assertions below need not read stderr.
  testing_support::LogCapture capture;
  alog::SetLevel(Level::Warn);
  alog::Errorf("e");
  alog::Warnf("w");
  alog::Infof("i");
  alog::Debugf("d");
  // At level Warn, Errorf and Warnf pass and Infof and Debugf are dropped, so exactly two entries
  // arrive, in call order.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].text, "e");
  EXPECT_EQ(capture.lines()[1].text, "w");
}

TEST(LogLine, KeyValueFormatQuotesWhatIsNotBare) {
  const std::string time = "2026-12-16 07:45:01";
  // Each row pairs a message with its expected msg field. A message made only of bare characters
  // (letters, digits and -._/@^+) is written unquoted, and anything else is quoted. Inside quotes,
  // quotes, backslashes, control characters, invalid bytes and invisible code points are escaped
  // with lowercase hex, while visible non-ASCII text is kept as is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"service: 0 is running now", R"(msg="service: 0 is running now")"},
      {"[DeviceProcess]run()\n", R"(msg="[DeviceProcess]run()\n")"},
      {"client-1.a_b/c@d^e+f", "msg=client-1.a_b/c@d^e+f"},
      {"say \"hi\" \\ now", R"(msg="say \"hi\" \\ now")"},
      {"接收V3消息：t:x", "msg=\"接收V3消息：t:x\""},
      {"tab\there", R"(msg="tab\there")"},
      {std::string("bad\xff"), R"(msg="bad\xff")"},
      // What cannot be seen is escaped, whatever kind of invisible it is.
      {"a\u00a0b\u3000c", R"(msg="a\u00a0b\u3000c")"},
      {"a\u200bb\u200fc\u00add\ufeffe", R"(msg="a\u200bb\u200fc\u00add\ufeffe")"},
      {"\u2028\u202f\u2066\ue000\U000F0000", R"(msg="\u2028\u202f\u2066\ue000\U000f0000")"},
      {"\u0085\ufffe\U0001FFFF", R"(msg="\u0085\ufffe\U0001ffff")"},
      // Visible text outside ASCII stays as it is.
      {"\u00e9\u00a9\u2030 \U0001F600", "msg=\"\u00e9\u00a9\u2030 \U0001F600\""},
  };
  for (const auto& [message, expected] : cases) {
    // Level Warn is spelled "warning" in this format, and the time is quoted because it contains a
    // space.
    EXPECT_EQ(alog::FormatLine(Level::Warn, message, false, time),
              "time=\"2026-12-16 07:45:01\" level=warning " + expected)
        << message;
  }
}

TEST(LogLine, LevelNamesInLines) {
  // The time "t" has no space, so it appears bare, showing that the quoting rule applies to the
  // time field as well as to msg.
  EXPECT_EQ(alog::FormatLine(Level::Debug, "x", false, "t"), "time=t level=debug msg=x");
  EXPECT_EQ(alog::FormatLine(Level::Error, "x", false, "t"), "time=t level=error msg=x");
}

TEST(LogLine, ColouredFormatShowsShortLevelTimeAndPaddedMessage) {
  // The level is shortened and wrapped in colour escape 33, and the time goes in brackets. The
  // trailing newline is dropped, "hello" (5 characters) is padded with 39 spaces to 44, and then
  // one more space follows.
  std::string line = alog::FormatLine(Level::Warn, "hello\n", true, "2026-12-16 07:45:01");
  EXPECT_EQ(line, "\x1b[33mWARN\x1b[0m[2026-12-16 07:45:01] hello" + std::string(39, ' ') + " ");
}

TEST(LogLine, TimeIsLocalTimeInTheFixedLayout) {
  // Reading real stderr instead of a LogCapture checks the exact bytes written, including the
  // closing newline.
  testing::internal::CaptureStderr();
  alog::SetLevel(Level::Info);
  alog::Infof("service: %d is running now", 1);
  // The pattern only fixes the digit layout of the time, because the clock value differs on each
  // run; the %d argument must appear already formatted in msg.
  std::string written = testing::internal::GetCapturedStderr();
  // gtest's POSIX expressions: std::regex costs more to compile than the rest of the file.
  EXPECT_THAT(
      written,
      ::testing::MatchesRegex(
          R"(time="[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" level=info msg="service: 1 is running now")"
          "\n"))
      << written;
}

TEST(LogOutput, WithStandardErrorOffOnlyObserversSeeTheLines) {
  testing_support::LogCapture capture;
  // With stderr off, the first Warnf must reach only the LogCapture.
  alog::SetStandardError(false);
  ::testing::internal::CaptureStderr();
  alog::Warnf("collected only");
  // stderr is turned back on before the second write, so finding "written" shows that the stderr
  // capture itself worked and that the absence of the first line means something.
  alog::SetStandardError(true);
  alog::Warnf("written");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find("collected only"), std::string::npos) << written;
  EXPECT_NE(written.find("written"), std::string::npos) << written;
  // The line left out of stderr must still have been delivered to the capture.
  EXPECT_TRUE(capture.contains("collected only"));
}
