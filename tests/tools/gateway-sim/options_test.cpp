// The simulator's command line.
#include <gtest/gtest.h>

#include "gateway-sim/options.h"

namespace {

using namespace gateway_sim;

// Tests ParseOptions, which takes the argument list and returns the parsed options and an error
// string that is empty on success. The tests cover the defaults, which match the adapter's broker.
// They check that every option works both as --name=value and as --name value, that unusable
// command lines are refused, and that --help stands alone. Either --building or --fleet is enough
// for the line to be accepted.
TEST(Options, DefaultsMatchTheAdaptersBroker) {
  auto parsed = ParseOptions({"--building", "b.json"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.host, "127.0.0.1");
  EXPECT_EQ(parsed.options.port, 8883);
  EXPECT_EQ(parsed.options.user, "web");
  EXPECT_EQ(parsed.options.duration, 0);
  EXPECT_EQ(parsed.options.delayMs, 0);
  EXPECT_FALSE(parsed.options.quiet);
}

TEST(Options, TakesEveryOptionInBothForms) {
  auto parsed = ParseOptions({"--host=10.1.1.1", "--port", "18830", "--user=u", "--password-file", "p",
                              "--sign-key-file=k", "--fleet", "10x16", "--fleet-type=EN512", "--delay-ms", "50",
                              "--drop=0.25", "--corrupt", "0.1", "--summary-every=5", "--duration", "30", "--quiet"});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.host, "10.1.1.1");
  EXPECT_EQ(o.port, 18830);
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.passwordFile, "p");
  EXPECT_EQ(o.signKeyFile, "k");
  ASSERT_TRUE(o.fleet);
  EXPECT_EQ(o.fleet->gateways, 10u);
  EXPECT_EQ(o.fleet->devices, 16u);
  EXPECT_EQ(o.fleetType, "EN512");
  EXPECT_EQ(o.delayMs, 50);
  EXPECT_DOUBLE_EQ(o.drop, 0.25);
  EXPECT_DOUBLE_EQ(o.corrupt, 0.1);
  EXPECT_EQ(o.summaryEvery, 5);
  EXPECT_EQ(o.duration, 30);
  EXPECT_TRUE(o.quiet);
}

TEST(Options, RefusesUnusableCommandLines) {
  // Refused: nothing given; no building; --building with no value; drop above 1; negative corrupt;
  // a port beyond 65535; a non-numeric delay; a malformed fleet size; --fleet-type without
  // --fleet; an unknown option; a stray word.
  const std::vector<std::vector<std::string>> bad{
      {},
      {"--quiet"},
      {"--building"},
      {"--building", "b", "--drop", "1.5"},
      {"--building", "b", "--corrupt", "-0.1"},
      {"--building", "b", "--port", "70000"},
      {"--building", "b", "--delay-ms", "ten"},
      {"--fleet", "10"},
      {"--building", "b", "--fleet-type", "EN512"},
      {"--building", "b", "--colour"},
      {"--building", "b", "extra"},
  };
  for (const auto& args : bad) EXPECT_NE(ParseOptions(args).error, "") << ::testing::PrintToString(args);
}

TEST(Options, HelpNeedsNothingElse) {
  auto parsed = ParseOptions({"--help"});
  EXPECT_TRUE(parsed.options.help);
  EXPECT_EQ(parsed.error, "");
}

}  // namespace
