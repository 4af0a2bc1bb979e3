// The round trip and the pattern floor of rtt_probe with clients on
// libmosquitto (its threaded loop, TCP_NODELAY, MQTT 3.1.1, QoS 1), the
// library the adapter used before its own session and the simulator still
// uses. It gives the query path a second floor, one the adapter's session has
// no part in. Only rtt_probe links libmosquitto.
#pragma once

#include <string>
#include <vector>

#include "bench_client.h"

namespace bench {

struct ProbeSettings {
  long count = 5000;
  long warmup = 200;
  // About the sizes of a signed query frame and of a device answer.
  size_t requestBytes = 200;
  size_t replyBytes = 90;
  // About the size of a breaker's status report.
  size_t reportBytes = 160;
  bool pattern = false;
  long maxSeconds = 120;
  std::string requestTopic;
  std::string replyTopic;
  std::string reportTopic;
};

struct ProbeOutcome {
  std::vector<double> samples;  // microseconds, warm-up left out
  long lost = 0;
  std::string error;  // a client that could not connect or subscribe
};

// The library's version, "2.0.11".
std::string MosquittoVersion();

// "<sequence>;" padded with dots to `size` bytes: the body of every probe message.
std::string ProbeBody(long sequence, size_t size);

// Three libmosquitto clients, each with the library's network thread, as
// three processes would have: the requester, the echo client (answers from
// its message callback, as the simulator does) and, in the pattern mode, the
// QoS 0 watcher. The requester publishes the reports and the next frame from
// its message callback, as soon as the reply has been read.
ProbeOutcome RunMosquittoProbe(const BrokerAddress& broker, const std::string& clientPrefix,
                               const ProbeSettings& settings);

}  // namespace bench
