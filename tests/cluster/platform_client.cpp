/*
 * Drives the stock mosquitto command-line clients as child processes to play the platform's
 * application. PlatformLogin::Write must run first: it puts the user, password, CA and port into
 * options files, and every launch points XDG_CONFIG_HOME at them. PlatformWatch keeps one
 * mosquitto_sub running and rereads its output file on every query, parsing the marked lines into
 * messages; count and waitFor build on that parse. Subscribes and Publish run one-shot clients in
 * debug mode, each with its own numbered log, and judge the node's answer from that log's text.
 */
#include "platform_client.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "deployment/bridge_files.h"
#include "faults/fault_bed.h"
#include "nats_cluster.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;
using testing_support::ReceivedMessage;

// One line per message: a mark no error line starts with, the retained flag,
// the topic and the body (the bodies here have no line breaks). The client
// writes each line out as the message arrives.
constexpr const char* kMessageMark = "MSG ";
// The -F format: %r is the retained flag as 0 or 1, %t the topic and %p the payload, so a line
// reads like "MSG 1 a/b hello".
constexpr const char* kFormat = "MSG %r %t %p";

std::map<std::string, std::string> environment(const PlatformLogin& login) {
  return {{"XDG_CONFIG_HOME", login.configHome}};
}

// Numbers the output files of one-shot clients.
std::atomic<int> serial{0};

bool contains(const std::string& file, const std::string& text) {
  return deployment::ReadFile(file).find(text) != std::string::npos;
}

}  // namespace

PlatformLogin PlatformLogin::Write(const std::string& directory, const std::string& caFile,
                                   const std::string& password) {
  const std::string home = directory + "/platform-client";
  std::filesystem::create_directories(home);
  // One option per line. -q 1 makes QoS 1 the default for both subscribing and publishing, and the
  // file is made owner-only below because it holds the password in clear.
  const std::string options = std::string("-u ") + NatsCluster::kPlatformUser + "\n-P " + password + "\n--cafile " +
                              caFile + "\n-p " + std::to_string(NatsCluster::kMqttPort) + "\n-q 1\n";
  for (const char* client : {"mosquitto_sub", "mosquitto_pub"}) {
    std::ofstream(home + "/" + client) << options;
    std::filesystem::permissions(home + "/" + client,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  return {home};
}

PlatformWatch::PlatformWatch(const PlatformLogin& login, const std::string& host, const std::string& filter,
                             std::string output)
    : output_(std::move(output)) {
  client_.start({"/usr/bin/mosquitto_sub", "-h", host, "-F", kFormat, "-t", filter}, output_, environment(login));
}

PlatformWatch::~PlatformWatch() { client_.terminate(); }

std::vector<ReceivedMessage> PlatformWatch::received() const {
  std::vector<ReceivedMessage> messages;
  std::istringstream lines(deployment::ReadFile(output_));
  const std::string mark = kMessageMark;
  for (std::string line; std::getline(lines, line);) {
    // Lines without the mark, such as error output, are skipped.
    if (line.rfind(mark, 0) != 0) continue;
    // MSG <retained> <topic> <body>
    const size_t topicAt = mark.size() + 2;
    // The retained digit sits at index 4, right after "MSG ", and a space follows, so the topic
    // starts at 6. For "MSG 1 a/b hello" the next space is at 9, which gives topic "a/b" and body
    // "hello".
    const size_t bodyAt = line.find(' ', topicAt);
    if (line.size() < topicAt || bodyAt == std::string::npos) continue;  // a line still being written
    ReceivedMessage message;
    message.retained = line[mark.size()] == '1';
    message.topic = line.substr(topicAt, bodyAt - topicAt);
    message.body = line.substr(bodyAt + 1);
    // The format carries no QoS; 1 is what the options file requests.
    message.qos = 1;
    messages.push_back(std::move(message));
  }
  return messages;
}

size_t PlatformWatch::count(const testing_support::MessageMatch& match) const {
  const auto messages = received();
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), match));
}

bool PlatformWatch::waitFor(const testing_support::MessageMatch& match, std::chrono::milliseconds timeout,
                            size_t count) const {
  // Each poll rereads and reparses the whole output file.
  return faults::WaitUntil([&] { return this->count(match) >= count; }, timeout);
}

bool Subscribes(const PlatformLogin& login, const std::string& host, const std::string& filter) {
  // The atomic serial gives concurrent calls distinct log files under the same config home.
  const std::string output = login.configHome + "/subscribe-" + std::to_string(++serial) + ".log";
  testing_support::ChildProcess client;
  // -E: ends once the node answered the subscription; -d shows the answer.
  client.start({"/usr/bin/mosquitto_sub", "-d", "-E", "-h", host, "-t", filter}, output, environment(login));
  // With -d the number after the colon is the granted QoS, so only a grant of QoS 1 passes; a
  // client that does not end in time also counts as not subscribed.
  return client.waitExit(20s) && contains(output, "Subscribed (mid: 1): 1\n");
}

void Publish(const PlatformLogin& login, const std::string& host, const std::string& topic, const std::string& body) {
  const std::string output = login.configHome + "/publish-" + std::to_string(++serial) + ".log";
  testing_support::ChildProcess client;
  // -d shows the node's acknowledgement.
  client.start({"/usr/bin/mosquitto_pub", "-d", "-h", host, "-t", topic, "-m", body}, output, environment(login));
  // PUBACK is the QoS 1 acknowledgement; the log goes into the error to show what happened
  // instead.
  if (!client.waitExit(20s) || !contains(output, "received PUBACK")) {
    throw std::runtime_error("no acknowledgement of a publication on " + host + ":\n" + deployment::ReadFile(output));
  }
}

}  // namespace cluster
