// serve's side of HTTP: the building page, its live updates (Server-Sent
// Events: the whole building to a new page, in parts as it takes them, then
// what changed, at most twice a second) and a sub-device's history on
// request. Nothing a browser does
// reaches the watch: the server only reads the building between messages.
#pragma once

#include <memory>
#include <string>

#include "adapter/lib/http/server.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"
#include "iot-trace/building.h"

namespace iot_trace {

class BuildingPage {
 public:
  // `warn` takes the server's warn lines (a wildcard address, a shortage of
  // descriptors).
  BuildingPage(adapter::runtime::Executor loop, Building& building, adapter::http::WarnLine warn = {});

  adapter::Error listen(const adapter::http::ListenAddress& address);
  uint16_t port() const { return server_.port(); }
  // The broker connection, as the page shows it.
  void brokerState(bool watching, const std::string& text);
  // The building changed: the pages hear of it with the next update.
  void changed();

 private:
  adapter::runtime::Task<> sendUpdates();
  adapter::http::GreetingPart greeting() const;
  adapter::http::Response detail(const adapter::http::RequestHead& request) const;

  const adapter::runtime::Executor loop_;
  Building& building_;
  adapter::http::Server server_;
  adapter::http::EventStream& stream_;
  const std::shared_ptr<adapter::runtime::Wakeup> changes_ = std::make_shared<adapter::runtime::Wakeup>();
  bool updating_ = false;
  Building::Json broker_ = {{"watching", false}, {"text", "connecting"}};
};

}  // namespace iot_trace
