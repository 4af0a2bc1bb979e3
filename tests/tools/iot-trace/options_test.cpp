// serve's command line: where the page listens, by default and as given.
#include "iot-trace/options.h"

#include <gtest/gtest.h>

namespace iot_trace {
namespace {

TEST(ServeOptions, ListensOnLoopbackUnlessAnAddressIsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string listen;  // empty: refused with `error`
    std::string error;
  };
  // --listen defaults to loopback port 8080, takes its value after a space or an equals sign,
  // accepts bracketed IPv6, and may be given alongside --unix. A host name, a missing port or a
  // stray argument is refused.
  const Case cases[] = {
      {{"serve"}, "127.0.0.1:8080", ""},
      {{"serve", "--listen", "0.0.0.0:9000", "--unix", "/run/mqtt.sock"}, "0.0.0.0:9000", ""},
      {{"serve", "--listen=[::1]:8081"}, "[::1]:8081", ""},
      {{"serve", "--listen", "localhost:8080"}, "", "invalid value for --listen: localhost:8080"},
      {{"serve", "--listen", "127.0.0.1"}, "", "invalid value for --listen: 127.0.0.1"},
      {{"serve", "extra"}, "", "unexpected argument: extra"},
  };
  // error is compared for every case and is empty on success; options are checked only for
  // accepted cases. args.back() in the message tells the cases apart.
  for (const auto& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_EQ(parsed.error, c.error) << c.args.back();
    if (!c.listen.empty()) {
      EXPECT_EQ(parsed.options.command, Options::Command::serve);
      EXPECT_EQ(parsed.options.listen.text(), c.listen);
    }
  }
}

}  // namespace
}  // namespace iot_trace
