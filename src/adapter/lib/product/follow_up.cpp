/*
 * Runs the status queries that follow a control command as a detached coroutine.
 * StartFollowUpQueries takes the caller's executor and spawns followUpSeries, which owns its query
 * list and handler by value. The series waits once, then sends every query in each of three
 * passes, pausing after each send.
 */
#include "adapter/lib/product/follow_up.h"

#include <asio/this_coro.hpp>

namespace adapter::product {
namespace {

runtime::Task<> followUpSeries(std::vector<QueryMsg> queries, uint16_t subId, MsgType type,
                               SendQueryMsgToThirdIotHandler handler) {
  co_await runtime::Sleep(kFollowUpPause);
  // With two queries the series sends six frames and sleeps seven times, about 14 s in all; an
  // empty list only sleeps once and ends.
  for (int pass = 0; pass < kFollowUpPasses; ++pass) {
    for (const QueryMsg& query : queries) {
      // A named local, not a temporary of the co_await: g++ 12 may destroy
      // such a temporary twice.
      const auto sent = std::make_shared<const QueryMsg>(query);
      // Each send gets its own shared copy of the query, so the core can pair the answer with it.
      co_await handler(subId, query.Msg, type, sent);
      co_await runtime::Sleep(kFollowUpPause);
    }
  }
}

}  // namespace

runtime::Task<> StartFollowUpQueries(std::vector<QueryMsg> queries, uint16_t subId, MsgType type,
                                     SendQueryMsgToThirdIotHandler handler) {
  const auto loop = co_await asio::this_coro::executor;
  // Spawn does not wait for the series, so the caller resumes at once.
  runtime::Spawn(loop, followUpSeries(std::move(queries), subId, type, std::move(handler)));
}

}  // namespace adapter::product
