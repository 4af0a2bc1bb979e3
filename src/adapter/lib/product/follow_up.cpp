#include "adapter/lib/product/follow_up.h"

#include <thread>

namespace adapter::product {

DriverTiming& driverTiming() {
  static DriverTiming timing;
  return timing;
}

void StartFollowUpQueries(std::vector<QueryMsg> queries, uint16_t subId, MsgType type,
                          SendQueryMsgToThirdIotHandler handler) {
  const auto pause = driverTiming().followUpPause;
  std::thread([queries = std::move(queries), subId, type, handler = std::move(handler), pause] {
    std::this_thread::sleep_for(pause);
    for (int pass = 0; pass < kFollowUpPasses; ++pass) {
      for (const QueryMsg& query : queries) {
        handler(subId, query.Msg, type, std::make_shared<const QueryMsg>(query));
        std::this_thread::sleep_for(pause);
      }
    }
  }).detach();
}

}  // namespace adapter::product
