/*
 * Checks the command-line parser and the secret reader. ParseOptions turns an argument list into
 * options or into an exit with a status and output text: help exits 0 with the usage, while an
 * unknown flag or a missing value exits 2 with an error line before the usage. ReadSecret takes a
 * value from an environment variable, or else from the file named by the variable with _FILE
 * appended.
 */
#include "main/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "main/secrets.h"

using iot::main::ParseOptions;

TEST(Options, ReadsTheLogLevelInEveryFlagSpelling) {
  // The log level defaults to "debug". One or two dashes work, with the value either in the next
  // argument or after "=", and its case is kept. Options after the first non-option are not read,
  // and "--" ends option parsing.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "debug"},
      {{"-log", "warn"}, "warn"},
      {{"-log=error"}, "error"},
      {{"--log", "TRACE"}, "TRACE"},
      {{"--log=info"}, "info"},
      {{"-log", "warn", "rest", "-x"}, "warn"},  // parsing stops at the first non-option
      {{"extra", "-log", "warn"}, "debug"},
      {{"--", "-x"}, "debug"},
  };
  for (const auto& [args, level] : cases) {
    auto result = ParseOptions("iot-adapter", args);
    EXPECT_FALSE(result.exit) << args.size();
    EXPECT_EQ(result.options.logLevel, level);
  }
}

// metricsAddress stays empty unless -metrics gets a value. "-metrics" with no value ends the run
// instead of opening anything.
TEST(Options, MetricsAreOffUnlessAnAddressIsGiven) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"-log", "warn"}, ""},
      {{"-metrics", "127.0.0.1:9464"}, "127.0.0.1:9464"},
      {{"--metrics=[::1]:9464", "-log", "info"}, "[::1]:9464"},
  };
  for (const auto& [args, address] : cases) {
    auto result = ParseOptions("iot-adapter", args);
    EXPECT_FALSE(result.exit);
    EXPECT_EQ(result.options.metricsAddress, address);
  }
  EXPECT_TRUE(ParseOptions("iot-adapter", {"-metrics"}).exit);
}

TEST(Options, HelpUnknownOptionAndMissingValueEndWithUsage) {
  const std::string usage =
      "Usage of iot-adapter:\n  -log string\n    \tset log level, fatal, error, warn, debug, trace, default info "
      "(default \"debug\")\n"
      "  -metrics [NAME@]ADDRESS:PORT\n    \tserve Prometheus metrics at http://ADDRESS:PORT/metrics, e.g. "
      "127.0.0.1:9464; with NAME@, scrapers may call the host NAME as well; no port is opened without it\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-log"}, 2, "flag needs an argument: -log\n" + usage},
  };
  // Every case ends the run. Only help gives status 0; the error cases print their message line
  // before the same usage text.
  for (const auto& c : cases) {
    auto result = ParseOptions("iot-adapter", c.args);
    EXPECT_TRUE(result.exit) << c.args[0];
    EXPECT_EQ(result.exitStatus, c.status) << c.args[0];
    EXPECT_EQ(result.output, c.output) << c.args[0];
  }
}

TEST(Secrets, ComeFromTheVariableOrTheFileItNames) {
  ::unsetenv("IOT_TEST_SECRET");
  ::unsetenv("IOT_TEST_SECRET_FILE");
  auto missing = iot::main::ReadSecret("IOT_TEST_SECRET");
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.error, "IOT_TEST_SECRET (or IOT_TEST_SECRET_FILE) is not set");

  const std::string path = testing::TempDir() + "/secret";
  // The file's trailing newline is not part of the returned value.
  std::ofstream(path) << "from-file-value\n";
  ::setenv("IOT_TEST_SECRET_FILE", path.c_str(), 1);
  EXPECT_EQ(iot::main::ReadSecret("IOT_TEST_SECRET").value, "from-file-value");

  ::setenv("IOT_TEST_SECRET", "from-env", 1);
  EXPECT_EQ(iot::main::ReadSecret("IOT_TEST_SECRET").value, "from-env");
}
