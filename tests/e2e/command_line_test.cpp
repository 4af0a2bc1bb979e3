// The adapter binary's command line and start-up checks: what ends the
// process before it ever reaches the broker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "e2e/adapter_process.h"

namespace e2e {
namespace {

// The usage text of the log option, which both help and a rejected option must print.
const std::string kUsageDescription = "set log level, fatal, error, warn, debug, trace, default info";

// Counts newline characters, so one complete line gives 1 and a last line without a newline is not
// counted.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct OptionCase {
  std::vector<std::string> arguments;
  int exitStatus;
};

// A -log with no value is rejected like the unknown -x, with status 2.
TEST(AdapterCommandLine, HelpEndsWithZeroAndABadOptionWithTwoBothPrintingTheUsage) {
  // No secrets are set: a run that went past the options would end with 1.
  for (const auto& option : std::vector<OptionCase>{{{"-h"}, 0}, {{"-help"}, 0}, {{"-x"}, 2}, {{"-log"}, 2}}) {
    SCOPED_TRACE(option.arguments.front());
    std::vector<std::string> argv{IOT_ADAPTER_BINARY};
    argv.insert(argv.end(), option.arguments.begin(), option.arguments.end());
    auto run = RunToEnd(argv, {});
    EXPECT_EQ(run.exitStatus, option.exitStatus);
    // The output holds stdout and stderr together, so either stream can carry the usage.
    EXPECT_NE(run.output.find("-log"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(kUsageDescription), std::string::npos) << run.output;
  }
}

TEST(AdapterCommandLine, AMissingSecretEndsStartUpWithOneErrorLineNamingItAndStatusOne) {
  const std::string password = "e2e-password-never-printed";
  // The key is 13 characters, the length the next test demands, so in the first case only the
  // missing password is at fault.
  const std::string key = "e2eKeyNot4Log";
  struct SecretCase {
    std::vector<std::string> environment;
    std::string named;
  };
  // An unreadable password file is named by its _FILE variable, not by the password variable.
  for (const auto& secret : std::vector<SecretCase>{
           {{"IOT_ADAPTER_SIGN_KEY=" + key}, "IOT_ADAPTER_MQTT_PASSWORD"},
           {{"IOT_ADAPTER_MQTT_PASSWORD=" + password}, "IOT_ADAPTER_SIGN_KEY"},
           {{"IOT_ADAPTER_MQTT_PASSWORD_FILE=/nonexistent/e2e/password", "IOT_ADAPTER_SIGN_KEY=" + key},
            "IOT_ADAPTER_MQTT_PASSWORD_FILE"},
       }) {
    SCOPED_TRACE(secret.named);
    auto run = RunToEnd({IOT_ADAPTER_BINARY}, secret.environment);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(LineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find(secret.named), std::string::npos) << run.output;
    // Neither secret value may appear, whether or not this case set it.
    EXPECT_EQ(run.output.find(password), std::string::npos);
    EXPECT_EQ(run.output.find(key), std::string::npos);
  }
}

TEST(AdapterCommandLine, ASigningKeyNoGatewayCouldAcceptEndsStartUpWithOneLineWithoutTheKey) {
  const std::string password = "e2e-password-never-printed";
  struct KeyCase {
    std::string key;
    std::string problem;
  };
  // The first two keys miss 13 by one each way. The last two are exactly 13 bytes long (six, a
  // tab, six; eleven, then two bytes above 0x7F), so only the character check can refuse them.
  for (const auto& bad : std::vector<KeyCase>{
           {"e2eKeyNot4Lo", "must be 13 characters long, not 12"},
           {"e2eKeyNot4Log!", "must be 13 characters long, not 14"},
           {"e2eKey\tNot4Lo", "must be printable ASCII characters"},
           {"e2eKeyNot4L\xc3\xa9", "must be printable ASCII characters"},
       }) {
    SCOPED_TRACE(bad.key);
    auto run =
        RunToEnd({IOT_ADAPTER_BINARY}, {"IOT_ADAPTER_MQTT_PASSWORD=" + password, "IOT_ADAPTER_SIGN_KEY=" + bad.key});
    EXPECT_EQ(run.exitStatus, 1);
    // An exact match: one line, and the key does not appear in it.
    EXPECT_EQ(run.output, "iot-adapter: IOT_ADAPTER_SIGN_KEY: the signing key " + bad.problem + "\n");
  }
}

TEST(AdapterCommandLine, WithoutMd5FromOpenSslStartUpEndsWithOneLine) {
  // OpenSSL limited to FIPS algorithms, with no FIPS provider: no MD5 at all.
  char path[] = "/tmp/e2e_openssl_XXXXXX";
  // mkstemp only supplies a unique path; the descriptor is closed and the file is written through
  // ofstream.
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  // The temporary ofstream flushes and closes at the end of this statement, before the adapter
  // reads the file.
  std::ofstream(path) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithms\n"
                         "[algorithms]\ndefault_properties = fips=yes\n";
  auto run =
      RunToEnd({IOT_ADAPTER_BINARY}, {"IOT_ADAPTER_MQTT_PASSWORD=e2e-password-never-printed",
                                      "IOT_ADAPTER_SIGN_KEY=e2eKeyNot4Log", std::string("OPENSSL_CONF=") + path});
  // The program has already ended, so the file can go before the checks run.
  std::remove(path);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "iot-adapter: MD5 is not available from OpenSSL: frames cannot be signed\n");
}

}  // namespace
}  // namespace e2e
