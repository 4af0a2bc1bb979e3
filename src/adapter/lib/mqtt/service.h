// The connection service: the process-wide registry of clients by id, and the
// creation of clients for RegisterSubscribeHandler (declared in client.h).
// Used on the event loop only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/internal.h"

namespace adapter::mqtt {

class service {
 public:
  std::shared_ptr<internal> find(const std::string& id) const;
  // False, inserting nothing, when the id is already registered.
  bool insert(const std::shared_ptr<internal>& client);

 private:
  std::map<std::string, std::shared_ptr<internal>> clientList;
};

// The one service of the process; clients are never removed, so it is never
// destroyed.
service& theService();

std::shared_ptr<internal> findClient(const std::string& id);

// prefix + "_" + index
std::string getClientID(const std::string& prefix, int index);

// A registered, not yet connected client delivering on `loop`; none when the
// id is taken (logged).
std::shared_ptr<internal> newClient(runtime::Executor loop, const std::string& id, MqMsgHandler handler,
                                    const MQTTInfo& settings);

}  // namespace adapter::mqtt
