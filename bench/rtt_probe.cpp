// rtt_probe: the floor of the query path. Sequential QoS 1 round trips
// through the broker between two clients built like the adapter's: the
// requester publishes from an application thread and is woken by its network
// thread when the reply arrives; the echo client replies from its network
// thread, as the gateway simulator does.
//
//   rtt_probe [--count N] [--warmup N] [--request-bytes B] [--reply-bytes B]
//             [--samples FILE] [--max-seconds S]
//
// Broker 127.0.0.1:8883, user web, password from IOT_ADAPTER_MQTT_PASSWORD or
// IOT_ADAPTER_MQTT_PASSWORD_FILE. Prints key=value figures in microseconds.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "adapter/lib/log/log.h"
#include "bench_client.h"
#include "latency_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kRequestTopic = "/bench/rtt/request";
const std::string kReplyTopic = "/bench/rtt/reply";
constexpr auto kReplyTimeout = std::chrono::seconds(2);

struct ProbeOptions {
  long count = 5000;
  long warmup = 200;
  // About the sizes of a signed query frame and of a device answer.
  size_t requestBytes = 200;
  size_t replyBytes = 90;
  std::string samplesFile;
  long maxSeconds = 120;
};

bool ParseOptions(int argc, char** argv, ProbeOptions& options) {
  std::map<std::string, std::function<void(const char*)>> setters{
      {"--count", [&](const char* v) { options.count = std::atol(v); }},
      {"--warmup", [&](const char* v) { options.warmup = std::atol(v); }},
      {"--request-bytes", [&](const char* v) { options.requestBytes = std::strtoul(v, nullptr, 10); }},
      {"--reply-bytes", [&](const char* v) { options.replyBytes = std::strtoul(v, nullptr, 10); }},
      {"--samples", [&](const char* v) { options.samplesFile = v; }},
      {"--max-seconds", [&](const char* v) { options.maxSeconds = std::atol(v); }},
  };
  for (int i = 1; i < argc; i += 2) {
    auto setter = setters.find(argv[i]);
    if (setter == setters.end() || i + 1 >= argc) return false;
    setter->second(argv[i + 1]);
  }
  return options.count > 0 && options.warmup >= 0 && options.maxSeconds > 0;
}

// "<sequence>;" padded with dots to `size` bytes.
std::string Body(long sequence, size_t size) {
  std::string body = std::to_string(sequence) + ";";
  if (body.size() < size) body.append(size - body.size(), '.');
  return body;
}

// The requester's side: the sequence number of the last reply, and a wake-up.
class ReplyMailbox {
 public:
  void deliver(long sequence) {
    {
      std::lock_guard lock(mutex_);
      last_ = sequence;
    }
    arrived_.notify_one();
  }
  bool waitFor(long sequence) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kReplyTimeout, [&] { return last_ == sequence; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  long last_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: rtt_probe [--count N] [--warmup N] [--request-bytes B] [--reply-bytes B] "
                 "[--samples FILE] [--max-seconds S]\n");
    return 2;
  }
  adapter::log::SetLevel(adapter::log::Level::Error);
  auto [broker, secretError] = bench::BrokerFromEnvironment();
  if (secretError) {
    std::fprintf(stderr, "rtt_probe: %s\n", secretError.text().c_str());
    return 1;
  }
  const std::string pid = std::to_string(getpid());

  // The echo client answers from its network thread.
  std::shared_ptr<adapter::mqtt::Connection> echo;
  std::mutex echoMutex;
  adapter::mqtt::ConnectionEvents echoEvents;
  const size_t replyBytes = options.replyBytes;
  echoEvents.message = [&](const std::string&, const std::string&, const std::string& body, int) {
    std::lock_guard lock(echoMutex);
    if (echo) echo->publish({kReplyTopic, Body(std::atol(body.c_str()), replyBytes), false});
  };
  auto [echoClient, echoError] = bench::ConnectClient(broker, "rtt_probe_echo_" + pid, echoEvents, {kRequestTopic});
  if (echoError) {
    std::fprintf(stderr, "rtt_probe: echo client: %s\n", echoError.text().c_str());
    return 1;
  }
  {
    std::lock_guard lock(echoMutex);
    echo = echoClient;
  }

  ReplyMailbox mailbox;
  adapter::mqtt::ConnectionEvents requesterEvents;
  requesterEvents.message = [&](const std::string&, const std::string&, const std::string& body, int) {
    mailbox.deliver(std::atol(body.c_str()));
  };
  auto [requester, requesterError] =
      bench::ConnectClient(broker, "rtt_probe_req_" + pid, requesterEvents, {kReplyTopic});
  if (requesterError) {
    std::fprintf(stderr, "rtt_probe: requester: %s\n", requesterError.text().c_str());
    return 1;
  }

  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(options.count));
  long lost = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(options.maxSeconds);
  for (long sequence = 0; sequence < options.warmup + options.count && Clock::now() < deadline; ++sequence) {
    const auto sent = Clock::now();
    if (requester->publish({kRequestTopic, Body(sequence, options.requestBytes), false})) {
      ++lost;
      continue;
    }
    if (!mailbox.waitFor(sequence)) {
      ++lost;
      continue;
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    if (sequence >= options.warmup) samples.push_back(micros);
  }
  {
    // Only a reference is dropped here; echoClient stops at the end of main,
    // outside this lock, which its network thread may be waiting for.
    std::lock_guard lock(echoMutex);
    echo = nullptr;
  }

  std::fputs(bench::FormatFigures("rtt", bench::Summarize(samples)).c_str(), stdout);
  std::printf("rtt_lost=%ld\n", lost);
  if (!options.samplesFile.empty() && !bench::WriteSamples(options.samplesFile, samples)) {
    std::fprintf(stderr, "rtt_probe: cannot write %s\n", options.samplesFile.c_str());
    return 1;
  }
  return lost == 0 ? 0 : 1;
}
