#include "iot/health/metrics_endpoint.h"

#include "adapter/lib/metrics/process.h"
#include "iot/health/metrics_page.h"
#include "iot/health/snapshot.h"

namespace iot::health {

MetricsEndpoint::MetricsEndpoint(adapter::runtime::Executor loop, std::shared_ptr<const device::service> devices,
                                 const adapter::mqtt::service& connections,
                                 const adapter::metrics::Histogram& answerSeconds)
    : server_(std::move(loop)) {
  server_.handle(kMetricsPath, [devices = std::move(devices), &connections,
                                &answerSeconds](const adapter::http::RequestHead&) {
    adapter::http::Response response;
    response.contentType = kMetricsContentType;
    response.body = RenderMetrics(Snapshot(*devices, connections), answerSeconds, adapter::metrics::ReadProcessFigures());
    return response;
  });
}

}  // namespace iot::health
