// The follow-up query series after an accepted control command: a pause, then
// three passes over the queries, a pause after each query.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "adapter/lib/product/handlers.h"
#include "adapter/lib/product/query_msg.h"

namespace adapter::product {

// Kept on purpose: docs/compatibility.md#timing-and-order
inline constexpr int kFollowUpPasses = 3;
// Before the first query of the series and after each one.
inline constexpr std::chrono::seconds kFollowUpPause{2};

// Starts the series on the caller's loop and returns at once. The series keeps
// its own copy of the list and handler, so it runs to its end even when the
// driver that started it is dropped.
runtime::Task<> StartFollowUpQueries(std::vector<QueryMsg> queries, uint16_t subId, MsgType type,
                                     SendQueryMsgToThirdIotHandler handler);

}  // namespace adapter::product
