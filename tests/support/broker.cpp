/*
 * Runs a mosquitto broker for tests. The constructor settles the port and password, makes a
 * temporary directory, and writes the password file and the configuration into it. start launches
 * the broker as a ChildProcess writing to broker.log and polls until the port accepts, and the
 * other controls send signals through that same ChildProcess. The destructor kills the process and
 * then removes the directory.
 */
#include "support/broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

constexpr const char* kBrokerProgram = "/usr/sbin/mosquitto";
constexpr const char* kPasswordProgram = "/usr/bin/mosquitto_passwd";

// mkdtemp fills in the XXXXXX of the pattern in place and creates the directory; a failure throws.
std::string makeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "broker-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

// A single connection attempt that is closed at once. False covers both a socket that cannot be
// opened and a refused connection.
bool portAccepts(const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

}  // namespace

Broker::Broker() : Broker(Options()) {}

// Members initialise in declaration order (options_, port_, password_, directory_), so options_ is
// read only after it is set, and the directory exists before the files are written into it.
Broker::Broker(Options options)
    : options_(std::move(options)),
      port_(options_.port != 0 ? options_.port : FreePort()),
      password_(options_.password.empty() ? RandomPassword() : options_.password),
      directory_(makeTemporaryDirectory()) {
  writePasswordFile();
  writeConfiguration();
}

// The broker is killed before its directory is removed, since it still writes its log there.
Broker::~Broker() {
  process_.kill();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// The generator is seeded once per process and shared, and the mutex serialises calls made from
// several threads. Each character is drawn uniformly from 62 letters and digits.
std::string Broker::RandomPassword(size_t length) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string password;
  for (size_t i = 0; i < length; ++i) password += alphabet[pick(generator)];
  return password;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads back the choice before
// the socket is closed.
int Broker::FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// mosquitto_passwd runs with -b (password taken from the command line) and -c (create the file).
// The broker cannot start without the file, so a tool that has not exited within 30 s, or a
// missing file, throws.
void Broker::writePasswordFile() const {
  const std::string file = directory_ + "/passwords";
  ChildProcess tool;
  tool.start({kPasswordProgram, "-b", "-c", file, user_, password_}, directory_ + "/passwd.log");
  if (!tool.waitExit(std::chrono::seconds(30)) || !std::filesystem::exists(file)) {
    throw std::runtime_error("mosquitto_passwd failed");
  }
}

void Broker::writeConfiguration() const {
  std::ofstream config(directory_ + "/mosquitto.conf");
  // The broker listens only on host_ and port_, refuses anonymous clients, keeps no state across
  // restarts, and sends its log types to standard error, which ChildProcess redirects into
  // broker.log.
  config << "listener " << port_ << " " << host_ << "\n"
         << "allow_anonymous false\n"
         << "password_file " << directory_ << "/passwords\n"
         << "set_tcp_nodelay true\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "log_type subscribe\nlog_type unsubscribe\n";
  // Run as root, mosquitto would switch to its own user, who cannot read the
  // temporary directory.
  if (geteuid() == 0) config << "user root\n";
  // extraConfig comes last, after every fixed line.
  config << options_.extraConfig << "\n";
}

void Broker::start() {
  process_.start({kBrokerProgram, "-c", directory_ + "/mosquitto.conf"}, directory_ + "/broker.log");
  waitUntilAccepting();
}

// Polls every 10 ms. A broker that has exited throws at once with its log, while one still running
// at the deadline is killed first and then reported.
void Broker::waitUntilAccepting() {
  const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  while (!portAccepts(host_, port_)) {
    if (!process_.running()) {
      throw std::runtime_error("mosquitto ended at start on port " + std::to_string(port_) + ":\n" + log());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      process_.kill();
      throw std::runtime_error("mosquitto did not accept on port " + std::to_string(port_) + ":\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// terminate ends the broker with SIGTERM and waits for it to exit, escalating to SIGKILL if it has
// not ended in time.
void Broker::stop() { process_.terminate(); }

void Broker::restart() {
  // Reuses the same port, configuration and password, so clients can reconnect with the same
  // settings.
  stop();
  start();
}

void Broker::kill() { process_.kill(); }

// SIGSTOP holds the process with its connections open; thaw sends SIGCONT.
void Broker::freeze() { process_.signal(SIGSTOP); }

void Broker::thaw() { process_.signal(SIGCONT); }

bool Broker::running() { return process_.running(); }

std::string Broker::log() const {
  std::ifstream file(directory_ + "/broker.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace testing_support
