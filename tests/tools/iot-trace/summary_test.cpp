// The figures per sub-device printed on Ctrl-C.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "iot-trace/summary.h"

namespace iot_trace {
namespace {

// Builds one poll of a UEZ3SINGLE sub-device; a non-empty error marks it undecoded and a timeout,
// while an empty one leaves errorKind untouched.
Exchange Query(const std::string& gateway, uint16_t id, std::optional<double> rttMs, const std::string& error = "") {
  Exchange exchange;
  exchange.kind = Kind::poll;
  exchange.gateway = gateway;
  exchange.id = id;
  exchange.model = "UEZ3SINGLE";
  exchange.rttMs = rttMs;
  exchange.decoded = error.empty();
  if (!error.empty()) {
    exchange.errorKind = kTimeout;
    exchange.error = error;
  }
  return exchange;
}

// gw1 has four polls, one unanswered, so 3 of 4 answered shows as 75%; the median of 10, 12 and 30
// ms is 12 and the worst is 30.
TEST(Summary, ExchangesAnsweredShareMedianWorstAndLastErrorPerSubDevice) {
  Summary summary;
  summary.add(Query("gw1", 1, 30.0));
  summary.add(Query("gw1", 1, std::nullopt, "no answer within 4 s"));
  summary.add(Query("gw1", 1, 10.0));
  summary.add(Query("gw1", 1, 12.0));
  summary.add(Query("gw2", 1, 5.0));
  // A control frame with no round trip and no error, which must leave gw2's counts and last error
  // unchanged.
  Exchange control = Query("gw2", 1, std::nullopt);
  control.kind = Kind::control;
  summary.add(control);

  std::vector<nlohmann::json> lines;
  std::istringstream text(summary.json());
  // json() gives one JSON object per sub-device per line, and the test expects gw1 before gw2, so
  // each line is parsed on its own.
  for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["gateway"], "gw1");
  EXPECT_EQ(lines[0]["exchanges"], 4);
  EXPECT_EQ(lines[0]["answered"], 3);
  EXPECT_EQ(lines[0]["median_ms"], 12.0);
  EXPECT_EQ(lines[0]["worst_ms"], 30.0);
  EXPECT_EQ(lines[0]["last_error"], "no answer within 4 s");
  EXPECT_EQ(lines[1]["exchanges"], 1) << "a control frame is no exchange with an answer";
  EXPECT_TRUE(lines[1]["last_error"].is_null());

  EXPECT_NE(summary.text().find("gw1                      1 UEZ3SINGLE             4      75%    12.0 ms    30.0 ms  "
                                "no answer within 4 s"),
            std::string::npos)
      << summary.text();
}

}  // namespace
}  // namespace iot_trace
