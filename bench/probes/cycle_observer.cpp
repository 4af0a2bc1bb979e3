// cycle_observer: starts the adapter as its child and watches it on the broker:
// the time from the process start to its "online" hello, then whole poll
// cycles (every query frame matched with its status report), the adapter's
// CPU time, threads and memory from /proc, and its CPU use while idle.
//
//   cycle_observer --adapter-log FILE [--configs N] [--cycles N] [--quiet-ms MS]
//                  [--idle-seconds S] [--samples FILE] [--timeout S] [--peers FILE]
//                  [--answers 1] -- COMMAND...
//
// Start it before the gateway simulator: with --configs N it waits until the
// simulator has published its N configurations (so it is subscribed to the
// adapter's hello) before it starts COMMAND. A cycle ends when the adapter has
// published nothing for --quiet-ms (longer than the answer time-out, so an
// unanswered query does not split a cycle). --peers names a file of
// "name=pid" lines (read once the configurations have come) whose CPU time is
// reported for each cycle too. With --answers 1 it also hears the gateways'
// answers and splits each query into stages. At the end it counts the reports
// heard and the messages the adapter's log says it dropped or failed to send.
// Prints key=value figures.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "adapter/lib/log/log.h"
#include "bench_client.h"
#include "bus_log.h"
#include "support/mqtt_peer.h"
#include "child_process.h"
#include "cycle_analysis.h"
#include "latency_stats.h"
#include "proc_sampler.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

const std::vector<std::string> kFilters{
    "/orvex/device/control/+/TTMsg", "/orvex/device/report/+/IotStatus", "/orvex/device/report/+/ThirdPartEnvsReport",
    "/orvex/device/report/+/IotCfg", "/app/orvex/state/AppStateReport",
};
// Every wake-up costs the machine measured; these paces are enough for
// cycles of tens of milliseconds and more.
constexpr auto kSamplePeriod = 100ms;
constexpr auto kLoopPause = 50ms;
// Cycles of a gateway are 60 s apart; a next cycle later than this is not coming.
constexpr auto kNextCycleWait = 90s;

struct ObserverOptions {
  std::string adapterLog;
  size_t configs = 0;
  int cycles = 1;
  std::chrono::milliseconds quiet{5000};
  int idleSeconds = 0;
  std::string samplesFile;
  std::chrono::seconds timeout{300};
  std::string peersFile;
  bool answers = false;  // also hear the gateways' answers, to split each query into stages
  std::vector<std::string> command;
};

bool ParseOptions(int argc, char** argv, ObserverOptions& o) {
  std::map<std::string, std::function<void(const char*)>> setters{
      {"--adapter-log", [&](const char* v) { o.adapterLog = v; }},
      {"--configs", [&](const char* v) { o.configs = std::strtoul(v, nullptr, 10); }},
      {"--cycles", [&](const char* v) { o.cycles = std::atoi(v); }},
      {"--quiet-ms", [&](const char* v) { o.quiet = std::chrono::milliseconds(std::atol(v)); }},
      {"--idle-seconds", [&](const char* v) { o.idleSeconds = std::atoi(v); }},
      {"--samples", [&](const char* v) { o.samplesFile = v; }},
      {"--timeout", [&](const char* v) { o.timeout = std::chrono::seconds(std::atol(v)); }},
      {"--peers", [&](const char* v) { o.peersFile = v; }},
      {"--answers", [&](const char* v) { o.answers = std::string(v) == "1"; }},
  };
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
    auto setter = setters.find(argv[i]);
    if (setter == setters.end() || i + 1 >= argc) return false;
    setter->second(argv[i + 1]);
  }
  for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
  return !o.adapterLog.empty() && !o.command.empty() && o.cycles >= 1 && o.idleSeconds >= 0;
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits until `done` holds, the child ends or `limit` passes; true when done.
bool WaitUntil(const std::function<bool()>& done, Clock::time_point limit, bench::ChildProcess* child) {
  while (!done()) {
    if (Clock::now() >= limit || (child && !child->running())) return false;
    std::this_thread::sleep_for(kLoopPause);
  }
  return true;
}

// Waits for the next cycle's first output and then for the quiet that ends it.
std::optional<bench::CycleWindow> AwaitCycle(const bench::BusLog& log, size_t outputsBefore, Clock::time_point from,
                                             const ObserverOptions& options, Clock::time_point limit,
                                             bench::ChildProcess& child) {
  const auto firstLimit = std::min(limit, Clock::now() + kNextCycleWait);
  if (!WaitUntil([&] { return log.adapterOutputs() > outputsBefore; }, firstLimit, &child)) return std::nullopt;
  if (!WaitUntil([&] { return Clock::now() - log.lastAdapterOutput() >= options.quiet; }, limit, &child)) {
    return std::nullopt;
  }
  return bench::CycleWindow{from, log.lastAdapterOutput()};
}

// The processes sampled: the adapter first, then the observer, then peers.
struct Watched {
  std::string name;
  pid_t pid;
};

// "name=pid" lines of the peers file (the broker and the simulator).
std::vector<Watched> ReadPeers(const std::string& path) {
  std::vector<Watched> peers;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    peers.push_back({line.substr(0, equals), static_cast<pid_t>(std::atol(line.c_str() + equals + 1))});
  }
  return peers;
}

void PrintCycle(int number, const bench::CycleFigures& cycle, const bench::ProcSampler& sampler,
                const std::vector<Watched>& watched) {
  const std::string prefix = "cycle" + std::to_string(number);
  std::printf("%s_queries=%zu\n%s_answered=%zu\n", prefix.c_str(), cycle.queries, prefix.c_str(), cycle.answered);
  if (cycle.answered == 0) return;
  std::printf("%s_span_ms=%.2f\n%s_per_query_us=%.1f\n%s_answered_per_s=%.0f\n", prefix.c_str(),
              cycle.spanSeconds() * 1e3, prefix.c_str(), cycle.perQueryUs(), prefix.c_str(), cycle.answeredPerSecond());
  std::fputs(bench::FormatFigures(prefix + "_f2s", bench::Summarize(cycle.frameToStatusUs)).c_str(), stdout);
  if (!cycle.frameToAnswerUs.empty()) {
    std::fputs(bench::FormatFigures(prefix + "_f2a", bench::Summarize(cycle.frameToAnswerUs)).c_str(), stdout);
    std::fputs(bench::FormatFigures(prefix + "_a2s", bench::Summarize(cycle.answerToStatusUs)).c_str(), stdout);
    std::fputs(bench::FormatFigures(prefix + "_s2f", bench::Summarize(cycle.statusToNextFrameUs)).c_str(), stdout);
  }
  auto cpuBefore = sampler.before(0, cycle.firstFrame);
  auto cpuAfter = sampler.after(0, cycle.lastReport);
  if (cpuBefore && cpuAfter) {
    const double cpuSeconds = cpuAfter->cpuSeconds - cpuBefore->cpuSeconds;
    const double systemSeconds = cpuAfter->systemSeconds - cpuBefore->systemSeconds;
    std::printf("%s_cpu_ms=%.0f\n%s_system_cpu_ms=%.0f\n%s_cpu_us_per_query=%.1f\n", prefix.c_str(), cpuSeconds * 1e3,
                prefix.c_str(), systemSeconds * 1e3, prefix.c_str(),
                cpuSeconds * 1e6 / static_cast<double>(cycle.queries));
    std::printf("%s_window_ms=%.0f\n", prefix.c_str(),
                std::chrono::duration<double, std::milli>(cpuAfter->at - cpuBefore->at).count());
  }
  for (size_t i = 0; i < watched.size(); ++i) {
    if (auto cpu = sampler.cpuSeconds(i, cycle.firstFrame, cycle.lastReport)) {
      std::printf("%s_cpu_ms_%s=%.0f\n", prefix.c_str(), watched[i].name.c_str(), *cpu * 1e3);
    }
  }
  std::printf("%s_max_threads=%ld\n", prefix.c_str(), sampler.maxThreads(0, cycle.firstFrame, cycle.lastReport));
}

// CPU share of one core over `seconds` while the adapter should be idle; also
// whether it published anything meanwhile.
void MeasureIdle(pid_t pid, int seconds, const bench::BusLog& log, bench::ChildProcess& child) {
  const size_t outputsBefore = log.adapterOutputs();
  auto start = bench::ReadProcStat(pid);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  WaitUntil([&] { return Clock::now() >= until; }, until + 1s, &child);
  auto end = bench::ReadProcStat(pid);
  if (!start || !end) return;
  const double wall = std::chrono::duration<double>(end->at - start->at).count();
  std::printf("idle_seconds=%.1f\nidle_cpu_percent=%.3f\nidle_threads=%ld\nidle_outputs=%zu\n", wall,
              100.0 * (end->cpuSeconds - start->cpuSeconds) / wall, end->threads, log.adapterOutputs() - outputsBefore);
}

// The reports heard over the whole run: "offline" presence reports (one per
// configured sub-device at the start), all status reports, environment reports.
void PrintReportsHeard(const std::vector<bench::Heard>& heard) {
  size_t offline = 0, status = 0, environment = 0;
  for (const bench::Heard& message : heard) {
    if (message.kind == bench::HeardKind::status) {
      ++status;
      if (message.body.find("\"online\":false") != std::string::npos) ++offline;
    } else if (message.kind == bench::HeardKind::envReport) {
      ++environment;
    }
  }
  std::printf("reports_offline_heard=%zu\nreports_status_heard=%zu\nreports_env_heard=%zu\n", offline, status,
              environment);
}

// Messages the adapter made but did not hand to the broker, from its log: a
// publish queue that stayed full, or a publish that failed.
void PrintAdapterLosses(const std::string& adapterLog) {
  std::ifstream file(adapterLog);
  size_t dropped = 0, failed = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find("msg buf has full, drop msg:") != std::string::npos) ++dropped;
    if (line.find("level=error msg=\"send message ") != std::string::npos) ++failed;
  }
  std::printf("adapter_dropped_messages=%zu\nadapter_failed_sends=%zu\n", dropped, failed);
}

}  // namespace

int main(int argc, char** argv) {
  ObserverOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: cycle_observer --adapter-log FILE [--configs N] [--cycles N] [--quiet-ms MS] "
                 "[--idle-seconds S] [--samples FILE] [--timeout S] [--peers FILE] [--answers 1] -- COMMAND...\n");
    return 2;
  }
  adapter::log::SetLevel(adapter::log::Level::Error);
  const auto limit = Clock::now() + options.timeout;
  auto [broker, secretError] = bench::BrokerFromEnvironment();
  if (secretError) {
    std::fprintf(stderr, "cycle_observer: %s\n", secretError.text().c_str());
    return 1;
  }
  bench::BusLog log;
  // QoS 0 and no recording: watching must cost the broker and the machine as
  // little as possible.
  testing_support::MqttPeer::Session session;
  session.clientId = "cycle_observer_" + std::to_string(getpid());
  session.qos = 0;
  session.onMessage = [&log](testing_support::ReceivedMessage message) {
    log.append(std::move(message.topic), std::move(message.body));
  };
  std::vector<std::string> filters = kFilters;
  if (options.answers) filters.push_back("/iot/output/+");
  std::optional<testing_support::MqttPeer> listener;
  try {
    listener.emplace(broker.host, broker.port, broker.user, broker.password, session);
    for (const auto& filter : filters) listener->subscribe(filter);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "cycle_observer: %s\n", failure.what());
    return 1;
  }
  std::printf("observer_ready=1\n");
  std::fflush(stdout);

  if (!WaitUntil([&] { return log.count(bench::HeardKind::config) >= options.configs; }, limit, nullptr)) {
    std::fprintf(stderr, "cycle_observer: the simulator's configurations did not come\n");
    return 1;
  }

  const auto launched = Clock::now();
  bench::ChildProcess child(options.command, options.adapterLog);
  if (child.pid() <= 0) {
    std::fprintf(stderr, "cycle_observer: cannot start %s\n", options.command[0].c_str());
    return 1;
  }
  std::vector<Watched> watched{{"adapter", child.pid()}, {"observer", getpid()}};
  if (!options.peersFile.empty()) {
    // Written by the script right after it started the simulator.
    WaitUntil([&] { return std::ifstream(options.peersFile).good(); }, Clock::now() + 2s, nullptr);
    for (const Watched& peer : ReadPeers(options.peersFile)) watched.push_back(peer);
  }
  std::vector<pid_t> pids;
  for (const Watched& process : watched) pids.push_back(process.pid);
  bench::ProcSampler sampler(pids, kSamplePeriod);
  std::optional<Clock::time_point> hello;
  WaitUntil([&] { return (hello = log.onlineStateAfter(launched)).has_value(); }, std::min(limit, launched + 30s),
            &child);
  if (!hello) {
    std::fprintf(stderr, "cycle_observer: no online hello from the adapter\n");
    return 1;
  }
  std::printf("startup_ms=%.2f\n", Millis(*hello - launched));

  std::vector<bench::CycleWindow> windows;
  Clock::time_point from = launched;
  for (int number = 1; number <= options.cycles; ++number) {
    auto window = AwaitCycle(log, log.adapterOutputs(), from, options, limit, child);
    if (!window) {
      std::fprintf(stderr, "cycle_observer: poll cycle %d did not come or did not end\n", number);
      return 1;
    }
    windows.push_back(*window);
    from = window->to + 1ns;
  }
  if (options.idleSeconds > 0) MeasureIdle(child.pid(), options.idleSeconds, log, child);
  if (auto total = bench::ReadProcStat(child.pid()))
    std::printf("adapter_total_cpu_ms=%.0f\n", total->cpuSeconds * 1e3);
  if (auto memory = bench::ReadProcMemory(child.pid())) {
    std::printf("vm_hwm_kib=%ld\nvm_rss_kib=%ld\n", memory->peakResidentKiB, memory->residentKiB);
  }

  const std::vector<bench::Heard> heard = log.snapshot();
  std::vector<double> samples;
  for (size_t i = 0; i < windows.size(); ++i) {
    const bench::CycleFigures cycle = bench::AnalyseCycle(heard, windows[i]);
    PrintCycle(static_cast<int>(i + 1), cycle, sampler, watched);
    samples.insert(samples.end(), cycle.frameToStatusUs.begin(), cycle.frameToStatusUs.end());
  }
  PrintReportsHeard(heard);
  PrintAdapterLosses(options.adapterLog);
  if (!options.samplesFile.empty() && !bench::WriteSamples(options.samplesFile, samples)) {
    std::fprintf(stderr, "cycle_observer: cannot write %s\n", options.samplesFile.c_str());
    return 1;
  }
  if (auto own = bench::ReadProcStat(getpid())) std::printf("observer_total_cpu_ms=%.0f\n", own->cpuSeconds * 1e3);
  return 0;
}
