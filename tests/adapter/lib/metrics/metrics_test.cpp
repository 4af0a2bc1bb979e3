/*
 * Tests the Prometheus-style text exposition. Exposition collects family headers (# HELP and #
 * TYPE) and samples in call order and returns the document from text(). FormatValue renders a
 * double as its shortest text. Histogram accumulates observations into cumulative buckets that
 * Exposition::histogram writes out. ReadProcessFigures samples this process's own resources, and
 * WriteProcessMetrics turns those figures into process_* samples.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "adapter/lib/metrics/exposition.h"
#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/metrics/process.h"

namespace metrics = adapter::metrics;

namespace {

TEST(Exposition, FamiliesAndSamplesInTheTextFormatWithEscapedHelpAndLabels) {
  metrics::Exposition out;
  out.family("iot_adapter_sub_devices", metrics::Type::gauge, "Sub-devices by gateway\\state\nnext");
  // Label values also escape the quote, the backslash and the newline, and labels are written in
  // the order given.
  out.sample("iot_adapter_sub_devices", {{"gateway", "gw\"1\\\n"}, {"state", "online"}}, uint64_t{3});
  out.family("process_cpu_seconds_total", metrics::Type::counter, "CPU.");
  out.sample("process_cpu_seconds_total", {}, 0.25);
  // A sample written without a family call gets no HELP or TYPE lines. The largest uint64 must
  // print in full, which a trip through a double could not do exactly.
  out.sample("plain", uint64_t{18446744073709551615u});
  EXPECT_EQ(out.text(),
            "# HELP iot_adapter_sub_devices Sub-devices by gateway\\\\state\\nnext\n"
            "# TYPE iot_adapter_sub_devices gauge\n"
            "iot_adapter_sub_devices{gateway=\"gw\\\"1\\\\\\n\",state=\"online\"} 3\n"
            "# HELP process_cpu_seconds_total CPU.\n"
            "# TYPE process_cpu_seconds_total counter\n"
            "process_cpu_seconds_total 0.25\n"
            "plain 18446744073709551615\n");
}

TEST(Exposition, ValuesInTheirShortestForm) {
  // 1/3 needs 16 significant digits to read back as the same double, 1e21 keeps its exponent form,
  // and the special values use the spellings +Inf, -Inf and NaN.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {4, "4"},
      {0.005, "0.005"},
      {1e21, "1e+21"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(metrics::FormatValue(value), text);
}

TEST(Histogram, CountsEachObservationInItsBucketCumulativelyWithSumAndCount) {
  // Bounds 0.25, 0.5 and 1; the +Inf bucket is added by the histogram itself.
  metrics::Histogram histogram({0.25, 0.5, 1});
  // Sums exact in binary, so the text is exact too; a value on a bound counts in it.
  for (double value : {0.125, 0.25, 0.375, 0.75, 3.0}) histogram.observe(value);
  metrics::Exposition out;
  out.histogram("iot_adapter_answer_seconds", "Answer time.", histogram);
  // Trace: 0.125 and 0.25 are at or under 0.25, giving 2; adding 0.375 gives 3 under 0.5; adding
  // 0.75 gives 4 under 1; 3.0 exceeds every bound and counts only in +Inf, giving 5. The sum is
  // 0.125+0.25+0.375+0.75+3 = 4.5.
  EXPECT_EQ(out.text(),
            "# HELP iot_adapter_answer_seconds Answer time.\n"
            "# TYPE iot_adapter_answer_seconds histogram\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.25\"} 2\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.5\"} 3\n"
            "iot_adapter_answer_seconds_bucket{le=\"1\"} 4\n"
            "iot_adapter_answer_seconds_bucket{le=\"+Inf\"} 5\n"
            "iot_adapter_answer_seconds_sum 4.5\n"
            "iot_adapter_answer_seconds_count 5\n");
}

TEST(ProcessFigures, ReadFromProcSelf) {
  // The result tests false when the figures cannot be read, so the assertions below stop before
  // any dereference.
  const auto before = metrics::ReadProcessFigures();
  ASSERT_TRUE(before);
  // One descriptor is opened between the two reads, so the open count must rise by exactly one; it
  // is closed only after the second read.
  const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto after = metrics::ReadProcessFigures();
  ::close(opened);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->openFds, before->openFds + 1);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // maxFds must equal the soft limit (rlim_cur), not the hard one.
  EXPECT_EQ(after->maxFds, files.rlim_cur);
  EXPECT_GT(after->residentBytes, 0u);
  EXPECT_GE(after->virtualBytes, after->residentBytes);
  EXPECT_GE(after->cpuSeconds, before->cpuSeconds);
  // startTimeSeconds is compared with wall-clock seconds since the epoch, with one second of slack
  // for rounding.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(after->startTimeSeconds, now + 1);
  EXPECT_GT(after->startTimeSeconds, now - 3600) << "this test process started within the hour";

  metrics::Exposition out;
  metrics::WriteProcessMetrics(out, *after);
  for (const char* name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_virtual_memory_bytes ",
        "process_open_fds ", "process_max_fds ", "process_start_time_seconds "}) {
    // Each name is searched for with a newline before it and a space after it, so it must begin a
    // sample line with no labels, not merely appear in HELP text.
    EXPECT_NE(out.text().find(std::string("\n") + name), std::string::npos) << name;
  }
}

}  // namespace
