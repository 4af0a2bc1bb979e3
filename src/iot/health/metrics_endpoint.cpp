/*
 * Serves a metrics page over HTTP. A scrape awaits a shared render, which snapshots the device
 * service and the connections in turns and then renders metrics from that state, the answer-time
 * histogram and the process figures. Every scrape handler holds the same render object.
 */
#include "iot/health/metrics_endpoint.h"

#include <stdexcept>

#include "adapter/lib/metrics/process.h"
#include "iot/health/metrics_page.h"
#include "iot/health/snapshot.h"

namespace iot::health {
namespace {

using adapter::runtime::Task;

Task<std::string> RenderPage(std::shared_ptr<const device::service> devices, const adapter::mqtt::service& connections,
                             const adapter::metrics::Histogram& answerSeconds) {
  const AdapterState state = co_await SnapshotInTurns(std::move(devices), connections);
  co_return co_await RenderMetrics(state, answerSeconds, adapter::metrics::ReadProcessFigures());
}

Task<adapter::http::Response> Scrape(std::shared_ptr<adapter::http::SharedRender> page) {
  adapter::http::Page shared = co_await page->get();
  // An empty page throws rather than being served as a 200 with no body.
  if (!shared) throw std::runtime_error("no metrics page");
  co_return adapter::http::Response{200, kMetricsContentType, std::move(shared), {}};
}

}  // namespace

MetricsEndpoint::MetricsEndpoint(adapter::runtime::Executor loop, std::shared_ptr<const device::service> devices,
                                 const adapter::mqtt::service& connections,
                                 const adapter::metrics::Histogram& answerSeconds)
    : server_(std::move(loop)) {
  auto page =
      std::make_shared<adapter::http::SharedRender>([devices = std::move(devices), &connections, &answerSeconds] {
        return RenderPage(devices, connections, answerSeconds);
      });
  server_.handleAsync(kMetricsPath, [page](adapter::http::RequestHead) { return Scrape(page); });
}

}  // namespace iot::health
