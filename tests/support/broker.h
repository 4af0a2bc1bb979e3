// A real mosquitto broker for tests, on 127.0.0.1.
//
//   testing_support::Broker broker;          // a free port, a random password
//   broker.start();                          // returns once the port accepts
//   connect as broker.user() / broker.password() to broker.host():broker.port()
//   broker.restart(); broker.kill(); broker.freeze(); broker.thaw(); ...
//
// Configuration, password file and the broker's own log live in a temporary
// directory removed with the object. Only user "web" may connect (no anonymous
// access), with the password the test chooses or a random one; Nagle's
// algorithm is off; nothing persists across a restart (no retained messages,
// no sessions). The broker process is killed with the object and, since it is a
// ChildProcess, when the test process ends in any way.
//
// Ports: by default a free port is picked when the object is made, so the port
// is known before start() (a test can let a client fail to connect first) and
// stays the same across restarts. A fixed port (e.g. 8883 for end-to-end runs
// of the adapter) may be given instead; such tests must not run in parallel
// with each other.
#pragma once

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace testing_support {

class Broker {
 public:
  struct Options {
    int port = 0;             // 0: a free port
    std::string password;     // empty: a random one
    std::string extraConfig;  // lines appended to mosquitto.conf
    std::chrono::milliseconds startTimeout{10000};
  };

  Broker();
  explicit Broker(Options options);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts mosquitto and waits until its port accepts connections. Throws
  // std::runtime_error, with the broker's log, when it does not come up.
  void start();
  // Ends the broker (SIGTERM) and waits for its end; clients see the
  // connection closed.
  void stop();
  // stop() then start() on the same port.
  void restart();
  // Ends the broker at once (SIGKILL), as a crash would.
  void kill();
  // Stops the broker process (SIGSTOP): connections stay open but nothing is
  // answered, until thaw() (SIGCONT).
  void freeze();
  void thaw();
  bool running();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Everything the broker wrote to its log so far.
  std::string log() const;
  const std::string& directory() const { return directory_; }

  // A password of `length` letters and digits, different on every call.
  static std::string RandomPassword(size_t length = 29);
  // A TCP port on 127.0.0.1 that nothing listens on right now.
  static int FreePort();

 private:
  void writeConfiguration() const;
  void writePasswordFile() const;
  void waitUntilAccepting();

  const std::string host_ = "127.0.0.1";
  const std::string user_ = "web";
  Options options_;
  int port_ = 0;
  std::string password_;
  std::string directory_;
  ChildProcess process_;
};

}  // namespace testing_support
