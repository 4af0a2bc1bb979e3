// One small installation for fault tests: a mosquitto on the adapter's fixed
// address (127.0.0.1:8883), the adapter binary, and the gateway simulator
// playing one gateway, with every process's output in a temporary folder.
//
//   FaultBed bed;              // broker started
//   bed.startAdapter();        // returns once its "online" hello is seen
//   bed.startSimulator();      // returns once every device has been polled
//   bed.platform().publish("/iot/input/gw-sim", SwitchCommand(1, 0));
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/broker.h"
#include "support/child_process.h"
#include "support/mqtt_peer.h"

namespace faults {

using namespace std::chrono_literals;
using testing_support::MessageMatch;
using testing_support::ReceivedMessage;

inline constexpr int kAdapterPort = 8883;
inline const std::string kStateTopic = "/app/orvex/state/AppStateReport";
inline const std::string kOnline =
    R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"adapter"})";
inline const std::string kOffline =
    R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"offline","app_name":"adapter"})";

// The simulated gateway and its devices (ids 1 to 4): a breaker, the
// environment sensor, a water sensor and the DL/T 645 meter.
inline const std::string kSimGateway = "gw-sim";
inline constexpr int kSimBreaker = 1;
inline constexpr int kSimDevices[] = {1, 2, 3, 4};
inline constexpr int kSimEnvSensor = 2;

// IOT_LONG_FAULTS=1: the full-length variants.
bool LongRun();

struct ProcessStatus {
  long rssKb = 0;   // VmRSS
  long hwmKb = 0;   // VmHWM
  int threads = 0;  // Threads
};
// From /proc/PID/status; nothing when the process is gone.
std::optional<ProcessStatus> ReadProcessStatus(pid_t pid);

// The least resident memory of a process seen while sampling every 100 ms
// (its level at quiet moments), its highest VmHWM and the most threads seen.
class QuietLevels {
 public:
  explicit QuietLevels(pid_t pid);
  ~QuietLevels();
  QuietLevels(const QuietLevels&) = delete;
  QuietLevels& operator=(const QuietLevels&) = delete;
  // Stops sampling; the figures seen meanwhile.
  ProcessStatus stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Waits until `done` holds, checking every 50 ms; false after `timeout`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Bodies and matches of the messages the tests exchange.
std::string SwitchCommand(int subId, int state);
std::string BreakerConfig(int subId, int address);
// A gateway's list of `count` breakers, ids and bus addresses 1 to `count`.
std::string BreakersConfig(int count);
MessageMatch Frame(const std::string& gateway, const std::string& frame);
MessageMatch QueryFrame(const std::string& gateway);
// An "IotStatus" of the sub-device with "online" true; with `switchState`,
// also carrying that breaker state.
MessageMatch OnlineStatus(const std::string& gateway, int subId, std::optional<int> switchState = std::nullopt);
MessageMatch EnvReport(const std::string& gateway);
// The control frames of the UEZ3SINGLE breaker at bus address 1.
inline const std::string kBreakerOnFrame = "010601d00001480f";
inline const std::string kBreakerOffFrame = "010601d00004880c";

// A gateway whose bus answers every query at once with a frame no driver can
// decode: the adapter's runner for it never waits out the 4 s answer time-out,
// so commands to it go out without delay. It records every frame it gets.
class GarbledGateway {
 public:
  GarbledGateway(const testing_support::Broker& broker, std::string id);
  ~GarbledGateway();
  GarbledGateway(const GarbledGateway&) = delete;
  GarbledGateway& operator=(const GarbledGateway&) = delete;

  testing_support::MqttPeer& peer() { return *peer_; }

 private:
  void answer();

  std::string id_;
  std::unique_ptr<testing_support::MqttPeer> peer_;
  std::atomic<bool> stopping_{false};
  std::thread responder_;
};

class FaultBed {
 public:
  // Stands for the bed's temporary folder in `brokerConfig`.
  static constexpr const char* kDirectoryMark = "@DIR@";
  struct Options {
    std::string brokerConfig;  // extra mosquitto.conf lines
    std::string adapterLevel = "debug";
    std::vector<std::string> adapterArguments;    // after -log LEVEL
    std::string adapterOutput;                    // the adapter's standard error; empty: adapter.log in the folder
    std::vector<std::string> simulatorArguments;  // added to the simulator's command line
  };

  FaultBed();
  explicit FaultBed(Options options);
  ~FaultBed();
  FaultBed(const FaultBed&) = delete;
  FaultBed& operator=(const FaultBed&) = delete;

  testing_support::Broker& broker() { return *broker_; }
  // Starts the broker again (after stop() or kill()) and makes sure it is ours
  // that listens: another program may have taken the port meanwhile.
  void startBrokerAgain();
  // The platform's view: subscribed to every topic the adapter publishes on.
  testing_support::MqttPeer& platform() { return *platform_; }

  // Starts the adapter; returns once its retained "online" hello arrived.
  void startAdapter();
  // Starts the simulator; returns once every simulated device was reported.
  void startSimulator();

  testing_support::ChildProcess& adapter() { return adapter_; }
  testing_support::ChildProcess& simulator() { return simulator_; }
  ProcessStatus adapterStatus();

  std::string adapterLog() const;
  std::string simulatorOutput() const;
  // How often the simulator has seen the adapter come online (and answered
  // with its configuration): once it counts one more than before a broker
  // restart, it is connected and subscribed again.
  int simulatorGreetings() const;
  bool waitForSimulatorGreeting(int before, std::chrono::milliseconds timeout) const;
  // Lines of the adapter's log holding `part`.
  int countLogLines(const std::string& part) const;
  const std::string& directory() const { return directory_; }
  const std::string& password() const { return broker_->password(); }
  const std::string& signKey() const { return signKey_; }

  // Waits until every simulated device has been reported online in messages
  // recorded from now on (a poll cycle).
  bool waitForPollOfEveryDevice(std::chrono::milliseconds timeout);

 private:
  std::map<std::string, std::string> secrets() const;
  void writeBuilding() const;

  Options options_;
  std::string directory_;
  std::string signKey_;
  std::unique_ptr<testing_support::Broker> broker_;
  std::unique_ptr<testing_support::MqttPeer> platform_;
  testing_support::ChildProcess adapter_;
  testing_support::ChildProcess simulator_;
};

}  // namespace faults
