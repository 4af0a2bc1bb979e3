/*
 * Builds the fault-test bench and the message matchers it uses. A FaultBed's constructor makes a
 * fresh temporary directory, starts a broker on the adapter's fixed port and creates a platform
 * peer subscribed to /app/# and /orvex/device/#. startAdapter and startSimulator then launch the
 * child programs with the broker password and signing key in their environment, and block until
 * the adapter announces itself or every simulated device is reported online. The matchers are
 * predicates over what that peer received. QuietLevels samples a process's /proc status on its own
 * thread, and GarbledGateway answers each query it sees with the frame "00".
 */
#include "faults/fault_bed.h"

#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/port_check.h"

namespace faults {
namespace {

using testing_support::Broker;
using testing_support::MqttPeer;

// A file that cannot be opened yields empty text rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Parses without exceptions: malformed text comes back discarded, and non-objects are refused too,
// so callers can look up members without checking the type.
std::optional<nlohmann::json> parse(const std::string& body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A member of the body's object, when it is there with type T.
template <class T>
std::optional<T> member(const nlohmann::json& object, const char* key) {
  // A missing key and a value of another type both give nullopt; for example, "resIndex":"3" read
  // as int throws a type error that ends here.
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  try {
    return found->get<T>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string makeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "iot-faults-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the returned pattern is the created directory's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The built programs, or others named in the environment (an installed
// package's, for instance).
std::string program(const char* variable, const char* built) {
  const char* chosen = std::getenv(variable);
  // An empty variable counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

}  // namespace

bool LongRun() {
  const char* value = std::getenv("IOT_LONG_FAULTS");
  // Only the exact value 1 turns the long runs on; "true" or "2" do not.
  return value != nullptr && std::string(value) == "1";
}

std::optional<ProcessStatus> ReadProcessStatus(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  if (!file) return std::nullopt;
  ProcessStatus status;
  std::string line;
  // Reads the sizes in kB, as the status file gives them; a line missing from the file leaves that
  // field as constructed.
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") fields >> status.rssKb;
    if (name == "VmHWM:") fields >> status.hwmKb;
    if (name == "Threads:") fields >> status.threads;
  }
  if (status.threads == 0) return std::nullopt;  // a zombie has no threads left
  return status;
}

// Shared between the object and its sampler thread, whose lambda holds its own shared_ptr copy.
// seen starts with RSS at the maximum and the other fields at 0, so the first sample sets every
// field.
struct QuietLevels::State {
  std::mutex mutex;
  bool stopping = false;
  std::condition_variable wake;
  ProcessStatus seen{std::numeric_limits<long>::max(), 0, 0};
  std::thread sampler;
};

QuietLevels::QuietLevels(pid_t pid) : state_(std::make_shared<State>()) {
  // The sampler holds the mutex except while it waits. wait_for releases the mutex, and that is
  // when stop() can set stopping. Sampling repeats every 100 ms, and stop's notify cuts the wait
  // short.
  state_->sampler = std::thread([state = state_, pid] {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      if (auto status = ReadProcessStatus(pid)) {
        // Keeps the lowest resident size, the highest peak and the highest thread count across all
        // samples. Reads of a vanished process are skipped, so RSS stays at the maximum if no read
        // succeeded.
        state->seen.rssKb = std::min(state->seen.rssKb, status->rssKb);
        state->seen.hwmKb = std::max(state->seen.hwmKb, status->hwmKb);
        state->seen.threads = std::max(state->seen.threads, status->threads);
      }
      state->wake.wait_for(lock, 100ms);
    }
  });
}

QuietLevels::~QuietLevels() { stop(); }

// A second call, such as the destructor's after an explicit stop, finds the thread already joined
// and returns the same levels.
ProcessStatus QuietLevels::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->sampler.joinable()) state_->sampler.join();
  return state_->seen;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // done is tested before the deadline, so a condition that is already true returns at once; after
  // that it is retried every 50 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// SwitchCommand(3, 1) gives {"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}}.
std::string SwitchCommand(int subId, int state) {
  return R"({"primative":"IotCtrl","id":)" + std::to_string(subId) + R"(,"singlePhaseAS":{"switch":)" +
         std::to_string(state) + "}}";
}

namespace {

std::string BreakerEntry(int subId, int address) {
  return R"({"id":)" + std::to_string(subId) + R"(,"type":1,"name":"breaker","vID":8,"pID":1,"uri":"modbus://)" +
         std::to_string(address) + R"("})";
}

std::string ConfigOf(const std::string& entries) { return R"({"primative":"IotCfg","iots":[)" + entries + "]}"; }

}  // namespace

std::string BreakerConfig(int subId, int address) { return ConfigOf(BreakerEntry(subId, address)); }

std::string BreakersConfig(int count) {
  std::string entries;
  // Breaker n sits at address n. A comma goes before every entry except the first, and a count of
  // 0 gives an empty iots array.
  for (int id = 1; id <= count; ++id) {
    if (!entries.empty()) entries += ",";
    entries += BreakerEntry(id, id);
  }
  return ConfigOf(entries);
}

MessageMatch Frame(const std::string& gateway, const std::string& frame) {
  const std::string topic = "/orvex/device/control/" + gateway + "/TTMsg";
  return [topic, frame](const ReceivedMessage& message) {
    if (message.topic != topic) return false;
    auto body = parse(message.body);
    // A body that is not JSON, or one without a string msg, compares unequal, so the match is
    // false.
    return body && member<std::string>(*body, "msg") == frame;
  };
}

MessageMatch QueryFrame(const std::string& gateway) {
  const std::string topic = "/orvex/device/control/" + gateway + "/TTMsg";
  return [topic](const ReceivedMessage& message) {
    if (message.topic != topic) return false;
    auto body = parse(message.body);
    // Queries are the frames with a nonzero resIndex; a missing or non-integer resIndex counts as
    // 0.
    return body && member<int>(*body, "resIndex").value_or(0) != 0;
  };
}

MessageMatch OnlineStatus(const std::string& gateway, int subId, std::optional<int> switchState) {
  const std::string topic = "/orvex/device/report/" + gateway + "/IotStatus";
  return [topic, subId, switchState](const ReceivedMessage& message) {
    if (message.topic != topic) return false;
    auto body = parse(message.body);
    // Requires the device id and online set to true; a missing member gives nullopt, which
    // compares unequal.
    if (!body || member<int>(*body, "id") != subId || member<bool>(*body, "online") != true) return false;
    if (!switchState) return true;
    auto breaker = member<nlohmann::json>(*body, "singlePhaseAS");
    return breaker && breaker->is_object() && member<int>(*breaker, "switch") == *switchState;
  };
}

MessageMatch EnvReport(const std::string& gateway) {
  return testing_support::OnTopic("/orvex/device/report/" + gateway + "/ThirdPartEnvsReport");
}

GarbledGateway::GarbledGateway(const Broker& broker, std::string id)
    : id_(std::move(id)), peer_(std::make_unique<MqttPeer>(broker)) {
  peer_->subscribe("/orvex/device/control/" + id_ + "/TTMsg");
  responder_ = std::thread([this] { answer(); });
}

GarbledGateway::~GarbledGateway() {
  // The responder checks stopping_ once per pass, so join returns after the current pass finishes.
  stopping_ = true;
  responder_.join();
}

void GarbledGateway::answer() {
  size_t answered = 0;
  while (!stopping_) {
    const auto frames = peer_->received();
    // received() returns every message so far, and answered indexes into that list, so each frame
    // is answered only once across passes.
    for (; answered < frames.size(); ++answered) {
      auto body = parse(frames[answered].body);
      const int index = body ? member<int>(*body, "resIndex").value_or(0) : 0;
      const int subId = body ? member<int>(*body, "id").value_or(0) : 0;
      // Frames with resIndex 0, and bodies that fail to parse, are not queries and get no answer.
      if (index == 0) continue;
      try {
        peer_->publish("/iot/output/" + id_,
                       R"({"primative":"TTMsg","id":)" + std::to_string(subId) + R"(,"resIndex":)" +
                           std::to_string(index) + R"(,"msg":"00"})",
                       false, 2s);
      } catch (const std::exception&) {
        // The broker is away; the adapter's time-out covers this query.
      }
    }
    std::this_thread::sleep_for(20ms);
  }
}

FaultBed::FaultBed() : FaultBed(Options{}) {}

FaultBed::FaultBed(Options options)
    : options_(std::move(options)), directory_(makeDirectory()), signKey_(Broker::RandomPassword(13)) {
  // Probes the port with no wait; a busy port aborts the bench before any broker starts.
  if (!testing_support::PortFree(kAdapterPort, 0ms)) {
    throw std::runtime_error("something else listens on 127.0.0.1:" + std::to_string(kAdapterPort) +
                             ", the adapter's fixed broker address; the fault tests need it");
  }
  Broker::Options brokerOptions;
  brokerOptions.port = kAdapterPort;
  brokerOptions.extraConfig = options_.brokerConfig;
  // Every occurrence of kDirectoryMark becomes this bench's directory, so "persistence_location
  // <mark>/" points into it.
  for (size_t at; (at = brokerOptions.extraConfig.find(kDirectoryMark)) != std::string::npos;) {
    brokerOptions.extraConfig.replace(at, std::string(kDirectoryMark).size(), directory_);
  }
  broker_ = std::make_unique<Broker>(brokerOptions);
  broker_->start();
  // The platform peer subscribes before any adapter runs, so the adapter's announcement and
  // reports are all recorded.
  platform_ = std::make_unique<MqttPeer>(*broker_);
  platform_->subscribe("/app/#");
  platform_->subscribe("/orvex/device/#");
  writeBuilding();
}

FaultBed::~FaultBed() {
  // The children are killed before the platform peer and the broker go. The directory and its logs
  // are left in place when the test has failed, and any removal error is ignored.
  simulator_.kill();
  adapter_.kill();
  platform_.reset();
  broker_.reset();
  std::error_code ignored;
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(directory_, ignored);
}

std::map<std::string, std::string> FaultBed::secrets() const {
  return {{"IOT_ADAPTER_MQTT_PASSWORD", broker_->password()}, {"IOT_ADAPTER_SIGN_KEY", signKey_}};
}

void FaultBed::writeBuilding() const {
  std::ofstream(directory_ + "/building.json") << R"({"gateways": [{"id": ")" << kSimGateway << R"(", "devices": [
    {"id": 1, "type": 1, "name": "breaker", "vID": 8, "pID": 1, "uri": "modbus://1"},
    {"id": 2, "type": 8, "name": "air quality", "vID": 1, "pID": 1, "uri": "modbus://7"},
    {"id": 3, "type": 4, "name": "leak sensor", "vID": 2, "pID": 10, "uri": "modbus://3"},
    {"id": 4, "type": 2, "name": "meter", "vID": 6, "pID": 1, "uri": "modbus://4?sn=202301000017"}]}]})";
}

void FaultBed::startBrokerAgain() {
  broker_->start();
  // A broker that lost the port to another program ends at once.
  std::this_thread::sleep_for(100ms);
  // A 100 ms grace lets a broker that cannot bind exit, so running() reports the failure.
  if (!broker_->running()) throw std::runtime_error("another program took port 8883:\n" + broker_->log());
}

void FaultBed::startAdapter() {
  // Counts the announcements already received first, so only a new "online" on the state topic
  // counts as this start.
  const size_t seen = platform_->receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOnline)).size();
  std::vector<std::string> argv{program("IOT_FAULTS_ADAPTER", IOT_ADAPTER_BINARY), "-log", options_.adapterLevel};
  argv.insert(argv.end(), options_.adapterArguments.begin(), options_.adapterArguments.end());
  adapter_.start(argv, options_.adapterOutput.empty() ? directory_ + "/adapter.log" : options_.adapterOutput,
                 secrets());
  platform_->waitForCount(testing_support::OnTopicWithBody(kStateTopic, kOnline), seen + 1, 20s);
  // The wait's own result is not used; this recount decides success.
  if (platform_->receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOnline)).size() <= seen) {
    throw std::runtime_error("the adapter did not announce itself:\n" + adapterLog());
  }
}

void FaultBed::startSimulator() {
  std::vector<std::string> argv = {program("IOT_FAULTS_SIMULATOR", GATEWAY_SIM_BINARY), "--building",
                                   directory_ + "/building.json", "--summary-every", "0"};
  argv.insert(argv.end(), options_.simulatorArguments.begin(), options_.simulatorArguments.end());
  simulator_.start(argv, directory_ + "/simulator.log", secrets());
  // Returns only once every device in kSimDevices has been reported online, and throws after 20 s
  // otherwise.
  if (!waitForPollOfEveryDevice(20s)) {
    throw std::runtime_error("the simulated devices were not polled:\n" + simulatorOutput());
  }
}

bool FaultBed::waitForPollOfEveryDevice(std::chrono::milliseconds timeout) {
  // Only messages after this index count, so a report older than the call does not satisfy the
  // wait.
  const size_t from = platform_->received().size();
  return WaitUntil(
      [&] {
        const auto messages = platform_->received();
        std::set<int> reported;
        for (size_t i = from; i < messages.size(); ++i) {
          for (int id : kSimDevices) {
            if (OnlineStatus(kSimGateway, id)(messages[i])) reported.insert(id);
          }
        }
        // Each device counts once, however often it reports; the wait ends when the set holds all
        // of kSimDevices.
        return reported.size() == std::size(kSimDevices);
      },
      timeout);
}

ProcessStatus FaultBed::adapterStatus() {
  auto status = ReadProcessStatus(adapter_.pid());
  if (!status) throw std::runtime_error("the adapter is gone:\n" + adapterLog());
  return *status;
}

std::string FaultBed::adapterLog() const { return readFile(directory_ + "/adapter.log"); }

std::string FaultBed::simulatorOutput() const { return readFile(directory_ + "/simulator.log"); }

int FaultBed::simulatorGreetings() const {
  const std::string output = simulatorOutput();
  const std::string greeting = "[sim] adapter online";
  int count = 0;
  // Counts every occurrence of the greeting, searching again from one past each hit.
  for (size_t at = output.find(greeting); at != std::string::npos; at = output.find(greeting, at + 1)) ++count;
  return count;
}

bool FaultBed::waitForSimulatorGreeting(int before, std::chrono::milliseconds timeout) const {
  // Compares against a count taken earlier, so only greetings after that moment satisfy the wait.
  return WaitUntil([&] { return simulatorGreetings() > before; }, timeout);
}

int FaultBed::countLogLines(const std::string& part) const {
  std::istringstream log(adapterLog());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // Counts lines that contain part, not occurrences: a line that holds it twice counts once.
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace faults
