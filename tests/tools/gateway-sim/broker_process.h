// A real mosquitto broker on a free loopback port for the life of a test,
// and a plain MQTT client to play the adapter against it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim_test {

// Starts a real mosquitto broker as a child process and gives tests a plain MQTT client to talk to
// it. FreePort binds a loopback socket to port 0 so the kernel picks an unused port, reads that
// port back and closes the socket; BrokerProcess writes a config for that port into a fresh
// temporary directory. start forks and execs the broker, then polls Accepts until a TCP connect
// succeeds. TestClient runs libmosquitto's network loop on its own thread, and that thread's
// callbacks fill a mutex-guarded list of messages that waitFor scans. Construct a TestClient only
// after start has returned true, because its constructor connects once and does not retry.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Attempts one TCP connect to the loopback port and closes the socket whether or not it succeeded,
// so each poll from start uses a new socket.
inline bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Owns both the temporary directory and the child process, and cannot be copied, so exactly one
// destructor stops the child and deletes the directory.
class BrokerProcess {
 public:
  explicit BrokerProcess(int port = FreePort()) : port_(port) {
    char pattern[] = "/tmp/gateway-sim-broker-XXXXXX";
    directory_ = mkdtemp(pattern);
    std::ofstream(directory_ + "/mosquitto.conf")
        << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
  }
  // The child is stopped before the directory is removed, because the child's log file lives in
  // that directory.
  ~BrokerProcess() {
    stop();
    std::filesystem::remove_all(directory_);
  }
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  int port() const { return port_; }

  // Starts the broker and waits (at most 10 s) until it accepts connections.
  bool start() {
    const std::string config = directory_ + "/mosquitto.conf";
    const std::string log = directory_ + "/broker.log";
    // In the child (fork returned 0), stdout and stderr go to broker.log. execl returns only if it
    // fails, and _exit(127) then ends the child without running the parent's test code or
    // destructors.
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execl(MOSQUITTO_BROKER, "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent polls every 20 ms. On a timeout it returns false but leaves the child running,
    // and stop or the destructor still reaps it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    // Returns at once if no child was started or the child was already stopped. Setting pid_ back
    // to -1 afterwards makes the destructor's second call harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Blocks until the child has exited, so the child is reaped and not left as a zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int port_;
  std::string directory_;
  pid_t pid_ = -1;
};

// One message as the client saw it; `at` is the steady-clock arrival time, which lets tests
// measure delays.
struct Received {
  std::string topic;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

// Connects, subscribes and waits for the broker's acknowledgement, so that
// nothing published afterwards is missed.
class TestClient {
 public:
  TestClient(int port, const std::vector<std::string>& subscriptions) {
    mosquitto_lib_init();
    // `this` is passed as the user data, so the capture-less callbacks below can find this object.
    // They run on the loop thread, which is why they lock mutex_.
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* me = static_cast<TestClient*>(self);
      std::lock_guard lock(me->mutex_);
      me->received_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen),
                               std::chrono::steady_clock::now()});
      me->changed_.notify_all();
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* me = static_cast<TestClient*>(self);
      std::lock_guard lock(me->mutex_);
      ++me->subscribed_;
      me->changed_.notify_all();
    });
    // If the connect fails, connected_ stays false and no subscription is acknowledged, so the
    // wait below runs out its full 10 s.
    connected_ = mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS;
    mosquitto_loop_start(client_);
    // Every filter is subscribed at QoS 1; the subscribe callback counts one acknowledgement per
    // request.
    for (const auto& filter : subscriptions) mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_ == subscriptions.size(); });
  }
  ~TestClient() {
    mosquitto_disconnect(client_);
    // Stops and joins the loop thread before mosquitto_destroy, so no callback can run against a
    // destroyed client.
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return connected_; }

  void publish(const std::string& topic, const std::string& body, bool retain = false) {
    // Publishes at QoS 1 and ignores the return value; nothing here waits for delivery.
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, retain);
  }

  // The `nth` (from 1) message that matches, waiting at most `timeout`.
  std::optional<Received> waitFor(const std::function<bool(const Received&)>& matches, size_t nth = 1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Each wake rescans the whole list and counts matches in arrival order; with messages A
    // (match), B (no match), C (match) and nth 2, it returns C. Messages are never removed, so
    // later calls also see earlier messages. On timeout it returns an empty optional.
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& message : received_) {
        if (matches(message) && ++seen == nth) {
          found = message;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mosquitto* client_ = nullptr;
  bool connected_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  // Number of subscribe acknowledgements received; the constructor waits for it to equal the
  // number of filters.
  size_t subscribed_ = 0;
};

}  // namespace sim_test
