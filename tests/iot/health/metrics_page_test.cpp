/*
 * Checks the Prometheus text that RenderMetrics builds from an AdapterState and an answer-time
 * histogram, byte for byte, and the one-line status summary built from the same state.
 * RenderMetrics is an awaitable: one test drives it to completion directly, and another spawns it
 * on a test loop beside self-reposting work to show that a page of many gateways gives the loop
 * turns while it is written. The shared fixture TwoGateways supplies one gateway with traffic and
 * one without, so the per-gateway families show both real counts and zeros.
 */
#include "iot/health/metrics_page.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace health = iot::health;

namespace {

// Two gateways with different numbers. In gw-a the counts {10, 8, 2, 4} come out as queries,
// answers, timeouts and commands, in that order. gw-b has empty counts, and every per-gateway
// counter for it renders as 0.
health::AdapterState TwoGateways() {
  health::AdapterState state;
  state.connected = true;
  state.connections = 2;
  state.inboundBacklog = 5;
  state.inboundDropped = 1;
  state.publishQueue = 7;
  state.publishDropped = 3;
  state.logLinesDropped = 42;
  // id, sub-devices online and offline, send queue, counts
  state.gateways = {{"gw-a", 3, 1, 2, {10, 8, 2, 4}}, {"gw-b", 0, 2, 0, {}}};
  return state;
}

TEST(MetricsPage, EveryFamilyWithItsNameTypeAndSamples) {
  // The histogram buckets are cumulative: 0.003 falls into le="0.005" and every bucket above it,
  // while 1.5 first falls into le="2". The expected page therefore shows 1 up to le="1", then 2
  // from le="2" to +Inf, with a sum of 1.503 and a count of 2.
  adapter::metrics::Histogram answers(health::AnswerSecondsBounds());
  answers.observe(0.003);
  answers.observe(1.5);
  const std::string page =
      testing_support::RunToCompletion(health::RenderMetrics(TwoGateways(), answers, std::nullopt));
  // Families appear in a fixed order, and each has its HELP and TYPE lines before its samples.
  // Per-gateway samples follow the order of state.gateways, and sub-device lines give online
  // before offline for each gateway.
  EXPECT_EQ(page,
            "# HELP iot_adapter_broker_connected 1 while the adapter is connected to the broker.\n"
            "# TYPE iot_adapter_broker_connected gauge\n"
            "iot_adapter_broker_connected 1\n"
            "# HELP iot_adapter_broker_connections_total Connections to the broker the broker accepted, "
            "reconnections included.\n"
            "# TYPE iot_adapter_broker_connections_total counter\n"
            "iot_adapter_broker_connections_total 2\n"
            "# HELP iot_adapter_gateways Gateways the adapter has a control block for.\n"
            "# TYPE iot_adapter_gateways gauge\n"
            "iot_adapter_gateways 2\n"
            "# HELP iot_adapter_sub_devices Configured sub-devices by gateway and state.\n"
            "# TYPE iot_adapter_sub_devices gauge\n"
            "iot_adapter_sub_devices{gateway=\"gw-a\",state=\"online\"} 3\n"
            "iot_adapter_sub_devices{gateway=\"gw-a\",state=\"offline\"} 1\n"
            "iot_adapter_sub_devices{gateway=\"gw-b\",state=\"online\"} 0\n"
            "iot_adapter_sub_devices{gateway=\"gw-b\",state=\"offline\"} 2\n"
            "# HELP iot_adapter_queries_total Query frames sent that wait for an answer.\n"
            "# TYPE iot_adapter_queries_total counter\n"
            "iot_adapter_queries_total{gateway=\"gw-a\"} 10\n"
            "iot_adapter_queries_total{gateway=\"gw-b\"} 0\n"
            "# HELP iot_adapter_answers_total Answers matched to a waiting query.\n"
            "# TYPE iot_adapter_answers_total counter\n"
            "iot_adapter_answers_total{gateway=\"gw-a\"} 8\n"
            "iot_adapter_answers_total{gateway=\"gw-b\"} 0\n"
            "# HELP iot_adapter_answer_timeouts_total Waits for an answer that ended after 4 s without one.\n"
            "# TYPE iot_adapter_answer_timeouts_total counter\n"
            "iot_adapter_answer_timeouts_total{gateway=\"gw-a\"} 2\n"
            "iot_adapter_answer_timeouts_total{gateway=\"gw-b\"} 0\n"
            "# HELP iot_adapter_commands_total Platform commands (IotCtrl) received.\n"
            "# TYPE iot_adapter_commands_total counter\n"
            "iot_adapter_commands_total{gateway=\"gw-a\"} 4\n"
            "iot_adapter_commands_total{gateway=\"gw-b\"} 0\n"
            "# HELP iot_adapter_send_queue_frames Frames waiting in the gateway's send queue.\n"
            "# TYPE iot_adapter_send_queue_frames gauge\n"
            "iot_adapter_send_queue_frames{gateway=\"gw-a\"} 2\n"
            "iot_adapter_send_queue_frames{gateway=\"gw-b\"} 0\n"
            "# HELP iot_adapter_answer_seconds Time from a query frame to its answer, all gateways.\n"
            "# TYPE iot_adapter_answer_seconds histogram\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.005\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.01\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.025\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.05\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.1\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.25\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"0.5\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"1\"} 1\n"
            "iot_adapter_answer_seconds_bucket{le=\"2\"} 2\n"
            "iot_adapter_answer_seconds_bucket{le=\"4\"} 2\n"
            "iot_adapter_answer_seconds_bucket{le=\"+Inf\"} 2\n"
            "iot_adapter_answer_seconds_sum 1.503\n"
            "iot_adapter_answer_seconds_count 2\n"
            "# HELP iot_adapter_inbound_backlog_messages Received messages waiting for their handling.\n"
            "# TYPE iot_adapter_inbound_backlog_messages gauge\n"
            "iot_adapter_inbound_backlog_messages 5\n"
            "# HELP iot_adapter_inbound_dropped_total Received messages dropped: the backlog was full.\n"
            "# TYPE iot_adapter_inbound_dropped_total counter\n"
            "iot_adapter_inbound_dropped_total 1\n"
            "# HELP iot_adapter_publish_queue_messages Messages waiting to be published.\n"
            "# TYPE iot_adapter_publish_queue_messages gauge\n"
            "iot_adapter_publish_queue_messages 7\n"
            "# HELP iot_adapter_publish_dropped_total Messages dropped: the publish queue stayed full.\n"
            "# TYPE iot_adapter_publish_dropped_total counter\n"
            "iot_adapter_publish_dropped_total 3\n"
            "# HELP iot_adapter_log_lines_dropped_total Log lines dropped: standard error was not taken.\n"
            "# TYPE iot_adapter_log_lines_dropped_total counter\n"
            "iot_adapter_log_lines_dropped_total 42\n");
}

// A building of 10,000 gateways takes tens of milliseconds to write: the
// loop must serve its commands meanwhile, not after.
TEST(MetricsPage, ALargePageLetsTheLoopRunOtherWorkWhileItIsWritten) {
  health::AdapterState state;
  // Four times kGatewaysPerTurn gateways, so the page is long enough that the render has to hand
  // the loop back several times before it finishes.
  for (size_t i = 0; i < 4 * health::kGatewaysPerTurn; ++i)
    state.gateways.push_back({"gw" + std::to_string(i), 1, 0, 0, {}});
  adapter::metrics::Histogram answers(health::AnswerSecondsBounds());
  testing_support::TestLoop loop;
  std::optional<std::string> page;
  size_t otherWorkDuringThePage = 0;
  // The completion handler ignores the exception pointer and stores the text; page stays empty
  // until the render has finished.
  asio::co_spawn(loop.context(), health::RenderMetrics(state, answers, std::nullopt),
                 [&](std::exception_ptr, std::string text) { page = std::move(text); });
  // Work that becomes ready while the page is written, as a command would.
  std::function<void()> otherWork = [&] {
    if (page) return;
    ++otherWorkDuringThePage;
    asio::post(loop.context(), otherWork);
  };
  asio::post(loop.context(), otherWork);
  // Returns because otherWork stops reposting once the page exists.
  loop.runUntilIdle();
  ASSERT_TRUE(page);
  // At least 24 runs of the other work must happen before the page is complete.
  EXPECT_GE(otherWorkDuringThePage, 4u * 6u) << "the page held the loop";
  // A late gateway's line shows that the yielding render still writes every gateway.
  EXPECT_NE(page->find("iot_adapter_send_queue_frames{gateway=\"gw1999\"} 0\n"), std::string::npos);
}

TEST(StatusLine, SaysWhetherConnectedAndCountsGatewaysAndSubDevices) {
  health::AdapterState state = TwoGateways();
  // Online is the sum over gateways (3 + 0 = 3), and offline is the sum as well (1 + 2 = 3). With
  // the gateways cleared, every count drops to 0.
  EXPECT_EQ(health::StatusLine(state), "connected to the broker; 2 gateways, 3 sub-devices online, 3 offline");
  state.connected = false;
  state.gateways.clear();
  EXPECT_EQ(health::StatusLine(state), "not connected to the broker; 0 gateways, 0 sub-devices online, 0 offline");
}

}  // namespace
