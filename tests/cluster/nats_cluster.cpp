/*
 * Runs the three-node broker cluster as child processes. start() builds one user list holding
 * bcrypt hashes for the platform and each building, writes every node's configuration from the
 * template with it, launches every node, and only then waits for each one's /healthz in turn.
 * Health, routes and the JetStream leader are read through a bare HTTP/1.0 GET to each node's
 * monitoring port; when a node does not answer, that reads as not healthy, zero routes or no
 * leader. restart() reuses the configuration file and store left by start(), so start() must come
 * first.
 */
#include "nats_cluster.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "faults/fault_bed.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;
using deployment::ReadFile;
using deployment::ReplaceAll;

constexpr const char* kServerProgram = "/usr/sbin/nats-server";
// bcrypt's usual cost: a check takes tens of milliseconds, once per connection.
constexpr int kBcryptCost = 10;

std::string bcrypt(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // The "$2b$" prefix picks bcrypt, with kBcryptCost as its cost.
  if (::crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw std::runtime_error("no bcrypt salt");
  }
  crypt_data work{};
  const char* hash = ::crypt_rn(password.c_str(), setting, &work, sizeof work);
  // crypt_rn can fail in two ways: a null result, or a hash starting with '*'. Both must be
  // checked.
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("bcrypt failed");
  return hash;
}

// A building may publish and subscribe under its own prefix only, and speak
// nothing but MQTT; the platform's application reaches every building.
std::string userEntry(const std::string& user, const std::string& password, const std::string& topics) {
  // NATS maps MQTT topic levels to subject tokens, so "/" becomes ".". The topics "b-east.>" give
  // "buildings.b-east.>", which matches buildings/b-east/…, and the platform's ">" gives
  // "buildings.>".
  const std::string subject = "buildings." + topics;
  return "    { user: \"" + user + "\", password: \"" + bcrypt(password) +
         "\", allowed_connection_types: [\"MQTT\"],\n"
         "      permissions: { publish: [\"" +
         subject + "\"], subscribe: [\"" + subject + "\", \"$MQTT.sub.>\"] } }\n";
}

// n1, n2, n3: the node's name, and the start of its files' names.
std::string nodeName(int node) {
  std::string name = "n";
  return name += std::to_string(node + 1);  // not "n" + ...: g++ 12 warns of a false overlap there
}

// The body of an HTTP GET to the node's monitoring port; empty when it does
// not answer.
std::string monitor(int node, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(NatsCluster::kMonitorPort);
  ::inet_pton(AF_INET, NatsCluster::host(node).c_str(), &address.sin_addr);
  // A two-second receive timeout stops a node that accepts the connection but never answers from
  // stalling read() indefinitely. connect() itself has no timeout here.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0 makes the server close the connection after its answer, so the read loop ends when
    // read() returns 0.
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  // Drops the status line and headers. An answer with no blank-line separator, including no answer
  // at all, gives "".
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// A monitoring answer; an empty object when the node did not answer.
nlohmann::json MonitorJson(const std::string& answer) {
  // Parsing without exceptions turns bad input into a discarded value, not an object. The empty
  // object then makes every value() lookup fall back to its default.
  auto json = nlohmann::json::parse(answer, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

}  // namespace

NatsCluster::NatsCluster(std::string directory, deployment::Certificates tls,
                         std::map<std::string, std::string> buildings, std::string platformPassword)
    : directory_(std::move(directory)),
      tls_(std::move(tls)),
      buildings_(std::move(buildings)),
      platformPassword_(std::move(platformPassword)) {}

NatsCluster::~NatsCluster() = default;

void NatsCluster::writeConfiguration(int node, const std::string& users) const {
  std::string routes;
  for (int other = 0; other < kNodes; ++other) {
    routes += (other == 0 ? "" : ", ") + std::string("nats://") + host(other) + ":6222";
  }
  std::string text = ReadFile(NATS_NODE_TEMPLATE);
  const std::string name = nodeName(node);
  const std::map<std::string, std::string> values = {
      {"@NAME@", name},          {"@HOST@", host(node)},  {"@ROUTES@", routes},
      {"@CERT@", tls_.certFile}, {"@KEY@", tls_.keyFile}, {"@STORE@", directory_ + "/" + name + "-store"},
      {"@USERS@", users}};
  for (const auto& [mark, value] : values) ReplaceAll(text, mark, value);
  std::ofstream(directory_ + "/" + name + ".conf") << text;
  // Only the owner may read or write the file, because it holds every user's bcrypt hash.
  std::filesystem::permissions(directory_ + "/" + name + ".conf",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void NatsCluster::startNode(int node) {
  const std::string name = nodeName(node);
  nodes_[node].start({kServerProgram, "-c", directory_ + "/" + name + ".conf"}, directory_ + "/" + name + ".log");
}

void NatsCluster::start() {
  // The platform's topics ">" give it "buildings.>", so it can reach every building.
  std::string users = userEntry(kPlatformUser, platformPassword_, ">");
  for (const auto& [building, password] : buildings_) users += userEntry(building, password, building + ".>");
  for (int node = 0; node < kNodes; ++node) {
    writeConfiguration(node, users);
    startNode(node);
  }
  // Every node is launched before any wait, because a node reports healthy only once it reaches
  // the others.
  for (int node = 0; node < kNodes; ++node) waitHealthy(node);
}

void NatsCluster::kill(int node) { nodes_[node].kill(); }

void NatsCluster::restart(int node) { startNode(node); }

void NatsCluster::waitHealthy(int node) {
  // One answer decides: a node just made the JetStream leader reports itself
  // healthy, then not current for a moment.
  bool ok = false;
  // The wait also ends when the node's process has exited. ok is then false, and the throw carries
  // the logs.
  faults::WaitUntil([&] { return (ok = healthy(node)) || !nodes_[node].running(); }, 60s);
  if (!ok) throw std::runtime_error("node " + std::to_string(node + 1) + " did not become healthy:\n" + logs());
}

bool NatsCluster::healthy(int node) const {
  return monitor(node, "/healthz").find("\"status\":\"ok\"") != std::string::npos;
}

bool NatsCluster::joined(int node) const {
  // With three nodes, a joined node needs exactly two routes.
  if (routes(node) != kNodes - 1) return false;
  // The JSON pointer lookup yields "" when /jsz did not answer or names no leader yet.
  const auto leader = MonitorJson(monitor(node, "/jsz")).value("/meta_cluster/leader"_json_pointer, std::string());
  return !leader.empty();
}

int NatsCluster::routes(int node) const { return MonitorJson(monitor(node, "/routez")).value("num_routes", 0); }

std::string NatsCluster::log(int node) const { return ReadFile(directory_ + "/" + nodeName(node) + ".log"); }

std::string NatsCluster::logs() const {
  std::string all;
  for (int node = 0; node < kNodes; ++node) {
    // Each node's section holds its log, then its current streams and consumers with their
    // configuration.
    all += "--- node " + std::to_string(node + 1) + ":\n" + log(node) + "--- its streams and consumers now:\n" +
           monitor(node, "/jsz?consumers=true&config=true") + "\n";
  }
  return all;
}

}  // namespace cluster
