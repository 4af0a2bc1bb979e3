// GET /metrics on the event loop (-metrics ADDRESS:PORT): a scrape reads the
// adapter's parts and renders the page then, in turns of the loop; every
// scrape within a second of it gets the same page, shared, not copied.
// Between scrapes it costs nothing but the counts the parts keep anyway.
#pragma once

#include <memory>

#include "adapter/lib/http/listen_address.h"
#include "adapter/lib/http/server.h"
#include "adapter/lib/http/shared_render.h"
#include "adapter/lib/metrics/histogram.h"
#include "iot/device/service.h"

namespace iot::health {

inline constexpr const char* kMetricsPath = "/metrics";
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4";

class MetricsEndpoint {
 public:
  // `connections` and `answerSeconds` must outlive the endpoint.
  MetricsEndpoint(adapter::runtime::Executor loop, std::shared_ptr<const device::service> devices,
                  const adapter::mqtt::service& connections, const adapter::metrics::Histogram& answerSeconds);

  adapter::Error listen(const adapter::http::ListenAddress& address) { return server_.listen(address); }
  uint16_t port() const { return server_.port(); }

 private:
  adapter::http::Server server_;
};

}  // namespace iot::health
