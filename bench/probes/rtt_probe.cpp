// rtt_probe: the floor of the query path. Sequential QoS 1 round trips
// through the broker between two clients built like the adapter's, each on an
// event loop of its own as in two processes: the requester publishes from a
// task on its loop and is woken there when the reply arrives; the echo client
// replies as soon as its loop has read the request, as the gateway simulator
// does.
//
// With --pattern it measures the pattern floor instead: the packets of one
// query of the adapter with no work of the adapter's. The requester publishes
// a frame, the echo client answers it, the requester publishes two status
// reports and then the next frame, all QoS 1; a third client subscribes at
// QoS 0 to frames, answers and reports, as the benchmark's observer does, so
// the broker forwards what it forwards on the query path. One sample is one
// cycle: from the frame handed to the library to the second report handed to
// it, which is when the next frame goes.
//
// With --client mosquitto the same is measured with clients on libmosquitto
// (its threaded loop, TCP_NODELAY, MQTT 3.1.1): a second floor, with no part
// of the adapter's session in it (bench/probes/mosquitto_probe.h).
//
//   rtt_probe [--pattern] [--client session|mosquitto] [--count N] [--warmup N]
//             [--request-bytes B] [--reply-bytes B] [--report-bytes B]
//             [--samples FILE] [--max-seconds S]
//
// Broker 127.0.0.1:8883, user web, password from IOT_ADAPTER_MQTT_PASSWORD or
// IOT_ADAPTER_MQTT_PASSWORD_FILE. Prints key=value figures in microseconds.
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/wakeup.h"
#include "bench_client.h"
#include "latency_stats.h"
#include "mosquitto_probe.h"

namespace {

// The loop's clock: the steady clock in a program that installs no virtual time.
using adapter::runtime::Clock;

const std::string kRequestTopic = "/bench/rtt/request";
const std::string kReplyTopic = "/bench/rtt/reply";
const std::string kReportTopic = "/bench/rtt/report";
constexpr auto kReplyTimeout = std::chrono::seconds(2);

// The probe's settings (counts, sizes, the pattern) are those of the
// libmosquitto probe, so that both run from one parse.
struct ProbeOptions : bench::ProbeSettings {
  bool mosquitto = false;  // clients on libmosquitto instead of the adapter's session
  std::string samplesFile;
};

bool ParseOptions(int argc, char** argv, ProbeOptions& options) {
  std::map<std::string, std::function<void(const char*)>> setters{
      {"--count", [&](const char* v) { options.count = std::atol(v); }},
      {"--warmup", [&](const char* v) { options.warmup = std::atol(v); }},
      {"--request-bytes", [&](const char* v) { options.requestBytes = std::strtoul(v, nullptr, 10); }},
      {"--reply-bytes", [&](const char* v) { options.replyBytes = std::strtoul(v, nullptr, 10); }},
      {"--samples", [&](const char* v) { options.samplesFile = v; }},
      {"--max-seconds", [&](const char* v) { options.maxSeconds = std::atol(v); }},
      {"--report-bytes", [&](const char* v) { options.reportBytes = std::strtoul(v, nullptr, 10); }},
      {"--client", [&](const char* v) { options.mosquitto = std::string(v) == "mosquitto"; }},
  };
  for (int i = 1; i < argc; i += 2) {
    if (std::string(argv[i]) == "--pattern") {
      options.pattern = true;
      --i;
      continue;
    }
    auto setter = setters.find(argv[i]);
    if (setter == setters.end() || i + 1 >= argc) return false;
    if (std::string(argv[i]) == "--client" && std::string(argv[i + 1]) != "session" &&
        std::string(argv[i + 1]) != "mosquitto") {
      return false;
    }
    setter->second(argv[i + 1]);
  }
  return options.count > 0 && options.warmup >= 0 && options.maxSeconds > 0;
}

using bench::ProbeBody;

// A loop on a thread of its own, stopped when it goes.
class LoopThread {
 public:
  LoopThread() : work_(asio::make_work_guard(loop_)), thread_([this] { loop_.run(); }) {}
  ~LoopThread() {
    work_.reset();
    loop_.stop();
    thread_.join();
  }
  asio::io_context& loop() { return loop_; }
  template <class T>
  T run(adapter::runtime::Task<T> task) {
    return asio::co_spawn(loop_, std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context loop_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The requester's side, on its loop: the sequence number of the last reply.
struct ReplyMailbox {
  long last = -1;
  adapter::runtime::Wakeup arrived;
};

struct Outcome {
  std::vector<double> samples;
  long lost = 0;
};

adapter::runtime::Task<Outcome> RoundTrips(std::shared_ptr<adapter::mqtt::Connection> requester, ReplyMailbox& mailbox,
                                           ProbeOptions options) {
  Outcome outcome;
  outcome.samples.reserve(static_cast<size_t>(options.count));
  const auto deadline = Clock::now() + std::chrono::seconds(options.maxSeconds);
  for (long sequence = 0; sequence < options.warmup + options.count && Clock::now() < deadline; ++sequence) {
    const auto sent = Clock::now();
    if (requester->publish({kRequestTopic, ProbeBody(sequence, options.requestBytes), false})) {
      ++outcome.lost;
      continue;
    }
    const auto replyDeadline = adapter::runtime::Clock::now() + kReplyTimeout;
    bool answered = true;
    while (mailbox.last != sequence && answered) answered = co_await mailbox.arrived.waitUntil(replyDeadline);
    if (mailbox.last != sequence) {
      ++outcome.lost;
      continue;
    }
    if (options.pattern) {
      // The answer's two status reports; the loop's next turn sends the next frame.
      bool failed = false;
      for (int report = 0; report < 2 && !failed; ++report)
        failed = static_cast<bool>(requester->publish({kReportTopic, ProbeBody(sequence, options.reportBytes), false}));
      if (failed) {
        ++outcome.lost;
        continue;
      }
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    if (sequence >= options.warmup) outcome.samples.push_back(micros);
  }
  co_return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: rtt_probe [--pattern] [--client session|mosquitto] [--count N] [--warmup N] [--request-bytes B] [--reply-bytes B] "
        "[--report-bytes B] [--samples FILE] [--max-seconds S]\n");
    return 2;
  }
  adapter::log::SetLevel(adapter::log::Level::Error);
  auto [broker, secretError] = bench::BrokerFromEnvironment();
  if (secretError) {
    std::fprintf(stderr, "rtt_probe: %s\n", secretError.text().c_str());
    return 1;
  }
  const std::string pid = std::to_string(getpid());
  const char* prefix = options.pattern ? "pattern" : "rtt";

  if (options.mosquitto) {
    bench::ProbeSettings settings = options;
    settings.requestTopic = kRequestTopic;
    settings.replyTopic = kReplyTopic;
    settings.reportTopic = kReportTopic;
    const bench::ProbeOutcome outcome = bench::RunMosquittoProbe(broker, "rtt_probe_mosq_" + pid + "_", settings);
    if (!outcome.error.empty()) {
      std::fprintf(stderr, "rtt_probe: %s\n", outcome.error.c_str());
      return 1;
    }
    std::printf("%s_client=libmosquitto %s\n", prefix, bench::MosquittoVersion().c_str());
    std::fputs(bench::FormatFigures(prefix, bench::Summarize(outcome.samples)).c_str(), stdout);
    std::printf("%s_lost=%ld\n", prefix, outcome.lost);
    if (!options.samplesFile.empty() && !bench::WriteSamples(options.samplesFile, outcome.samples)) {
      std::fprintf(stderr, "rtt_probe: cannot write %s\n", options.samplesFile.c_str());
      return 1;
    }
    return outcome.lost == 0 ? 0 : 1;
  }

  // The echo client answers in a task of its own, once its loop has read the request.
  LoopThread echoLoop;
  std::shared_ptr<adapter::mqtt::Connection> echo;
  adapter::mqtt::ConnectionEvents echoEvents;
  const size_t replyBytes = options.replyBytes;
  echoEvents.message = [&](const std::string&, const adapter::mqtt::InboundView& message) {
    asio::post(echoLoop.loop(), [&echo, replyBytes, sequence = std::atol(std::string(message.body).c_str())] {
      if (echo) echo->publish({kReplyTopic, ProbeBody(sequence, replyBytes), false});
    });
  };
  auto [echoClient, echoError] =
      echoLoop.run(bench::ConnectClient(broker, "rtt_probe_echo_" + pid, echoEvents, {kRequestTopic}));
  if (echoError) {
    std::fprintf(stderr, "rtt_probe: echo client: %s\n", echoError.text().c_str());
    return 1;
  }
  asio::post(echoLoop.loop(), [&echo, client = echoClient] { echo = client; });

  // In the pattern mode, the watcher: on a loop of its own, as the observer is a process of its own.
  std::optional<LoopThread> watcherLoop;
  std::shared_ptr<adapter::mqtt::Connection> watcher;
  if (options.pattern) {
    watcherLoop.emplace();
    adapter::mqtt::ConnectionEvents watcherEvents;
    watcherEvents.message = [](const std::string&, const adapter::mqtt::InboundView&) {};
    auto [client, watcherError] =
        watcherLoop->run(bench::ConnectClient(broker, "rtt_probe_watch_" + pid, watcherEvents, {}));
    adapter::Error failed = watcherError;
    for (const std::string& topic : {kRequestTopic, kReplyTopic, kReportTopic}) {
      if (failed) break;
      failed = watcherLoop->run([](std::shared_ptr<adapter::mqtt::Connection> connection,
                                   std::string filter) -> adapter::runtime::Task<adapter::Error> {
        co_return co_await connection->subscribe(filter, 0);
      }(client, topic));
    }
    if (failed) {
      std::fprintf(stderr, "rtt_probe: watcher: %s\n", failed.text().c_str());
      return 1;
    }
    watcher = client;
  }

  LoopThread requesterLoop;
  ReplyMailbox mailbox;
  adapter::mqtt::ConnectionEvents requesterEvents;
  requesterEvents.message = [&](const std::string&, const adapter::mqtt::InboundView& message) {
    mailbox.last = std::atol(std::string(message.body).c_str());
    mailbox.arrived.notify();
  };
  auto [requester, requesterError] =
      requesterLoop.run(bench::ConnectClient(broker, "rtt_probe_req_" + pid, requesterEvents, {kReplyTopic}));
  if (requesterError) {
    std::fprintf(stderr, "rtt_probe: requester: %s\n", requesterError.text().c_str());
    return 1;
  }

  const Outcome outcome = requesterLoop.run(RoundTrips(requester, mailbox, options));
  const std::vector<double>& samples = outcome.samples;
  const long lost = outcome.lost;

  std::printf("%s_client=session\n", prefix);
  std::fputs(bench::FormatFigures(prefix, bench::Summarize(samples)).c_str(), stdout);
  std::printf("%s_lost=%ld\n", prefix, lost);
  if (!options.samplesFile.empty() && !bench::WriteSamples(options.samplesFile, samples)) {
    std::fprintf(stderr, "rtt_probe: cannot write %s\n", options.samplesFile.c_str());
    return 1;
  }
  return lost == 0 ? 0 : 1;
}
