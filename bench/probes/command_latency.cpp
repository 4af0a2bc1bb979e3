// How long a platform command takes to become a frame to its gateway, while
// whatever the benchmark script does to the adapter goes on: publishes an
// IotCtrl switch command to one breaker of a simulated fleet every
// --every-ms, and times it from the publish to the first write frame
// (Modbus function 05, 06, 0F or 10) on the gateway's TTMsg topic. Prints
// the figures as "command_p99_us=..." lines, and the commands that got no
// frame within 5 s.
//
//   command_latency --gateway fleet0001 --sub 9 --count 300 --every-ms 100
#include <mosquitto.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.h"
#include "latency_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameWait = std::chrono::seconds(5);
constexpr int kKeepAlive = 30;

struct Settings {
  std::string gateway = "fleet0001";
  int sub = 9;  // the fleet's MqiThreePhase breaker of each gateway
  int count = 300;
  int everyMs = 100;
};

struct Heard {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Clock::time_point> frameAt;
};

bool IsWriteFrame(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("msg") || !json["msg"].is_string()) return false;
  const std::string frame = json["msg"];
  if (frame.size() < 4) return false;
  const std::string function = frame.substr(2, 2);
  return function == "05" || function == "06" || function == "0f" || function == "0F" || function == "10";
}

void OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
  const auto at = Clock::now();
  auto* heard = static_cast<Heard*>(context);
  const std::string body(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  if (!IsWriteFrame(body)) return;
  std::lock_guard lock(heard->mutex);
  if (!heard->frameAt) heard->frameAt = at;
  heard->arrived.notify_one();
}

std::optional<Settings> ParseArguments(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--gateway")
      settings.gateway = value;
    else if (name == "--sub")
      settings.sub = std::atoi(value.c_str());
    else if (name == "--count")
      settings.count = std::atoi(value.c_str());
    else if (name == "--every-ms")
      settings.everyMs = std::atoi(value.c_str());
    else
      return std::nullopt;
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const auto settings = ParseArguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: command_latency [--gateway G] [--sub N] [--count N] [--every-ms MS]\n");
    return 2;
  }
  const auto [broker, error] = bench::BrokerFromEnvironment();
  if (error) {
    std::fprintf(stderr, "command_latency: %s\n", error.text().c_str());
    return 1;
  }
  mosquitto_lib_init();
  Heard heard;
  mosquitto* client = mosquitto_new("bench-command-latency", true, &heard);
  mosquitto_username_pw_set(client, broker.user.c_str(), broker.password.c_str());
  mosquitto_message_callback_set(client, OnMessage);
  if (mosquitto_connect(client, broker.host.c_str(), broker.port, kKeepAlive) != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "command_latency: cannot connect to the broker\n");
    return 1;
  }
  const std::string frames = "/orvex/device/control/" + settings->gateway + "/TTMsg";
  const std::string commands = "/iot/input/" + settings->gateway;
  mosquitto_subscribe(client, nullptr, frames.c_str(), 0);
  mosquitto_loop_start(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the subscription in place

  std::vector<double> samples;
  int missed = 0;
  for (int i = 0; i < settings->count; ++i) {
    const std::string body = R"({"primative":"IotCtrl","id":)" + std::to_string(settings->sub) +
                             R"(,"singlePhaseAS":{"switch":)" + std::to_string(i % 2) + "}}";
    {
      std::lock_guard lock(heard.mutex);
      heard.frameAt.reset();
    }
    const auto sent = Clock::now();
    mosquitto_publish(client, nullptr, commands.c_str(), static_cast<int>(body.size()), body.data(), 0, false);
    std::unique_lock lock(heard.mutex);
    if (heard.arrived.wait_for(lock, kFrameWait, [&] { return heard.frameAt.has_value(); })) {
      samples.push_back(std::chrono::duration<double, std::micro>(*heard.frameAt - sent).count());
    } else {
      ++missed;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(settings->everyMs));
  }
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  std::fputs(bench::FormatFigures("command", bench::Summarize(samples)).c_str(), stdout);
  std::printf("command_missed=%d\n", missed);
  return 0;
}
