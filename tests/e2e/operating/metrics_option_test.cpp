// -metrics at start-up: a malformed address ends it with the usage, a port
// the adapter cannot have with one line naming it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/adapter_process.h"
#include "support/broker.h"

namespace e2e {
namespace {

// Secrets given in each run's environment; no broker is started in these tests.
const std::vector<std::string> kSecrets = {"IOT_ADAPTER_MQTT_PASSWORD=unused-password",
                                           "IOT_ADAPTER_SIGN_KEY=abcdefghijklm"};

TEST(MetricsOption, AMalformedAddressEndsStartUpWithTheUsageAndStatusTwo) {
  // Each value must be rejected: a port alone, an empty host, a name where an address goes, port 0
  // and an unclosed bracket.
  for (const std::string address : {"9464", ":9464", "localhost:9464", "127.0.0.1:0", "[::1:9464"}) {
    // The loop is one test, so the trace labels any failure with the address that caused it.
    SCOPED_TRACE(address);
    const auto run = RunToEnd({IOT_ADAPTER_BINARY, "-metrics", address}, kSecrets);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.output.find("-metrics: invalid listen address"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Usage of "), std::string::npos) << run.output;
  }
}

TEST(MetricsOption, APortThatIsTakenEndsStartUpWithOneLineAndStatusOne) {
  // Takes a free port and holds it by binding and listening on loopback, so the adapter's own bind
  // to the same address fails.
  const int port = testing_support::Broker::FreePort();
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // Status 1 here, not the usage's 2: the address is well formed, only the port cannot be had.
  const auto run = RunToEnd({IOT_ADAPTER_BINARY, "-log", "error", "-metrics", where}, kSecrets, 20s);
  ::close(taken);
  EXPECT_EQ(run.exitStatus, 1);
  // The line names the flag and the full address, with the reason after the colon.
  EXPECT_NE(run.output.find("iot-adapter: -metrics " + where + ": "), std::string::npos) << run.output;
}

}  // namespace
}  // namespace e2e
