// iot-trace watching the adapter at work: the simulator's faults (a dropped,
// a corrupted, a late answer), and what only a scripted gateway or a stuck
// adapter shows (an exception, another slave's address, a missing report),
// each with its reason in the trace.
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include "e2e/trace_process.h"
#include "e2e/with_simulator.h"

namespace e2e {
namespace {

using Json = nlohmann::json;

std::function<bool(const Json&)> AnsweredAndReported() {
  return [](const Json& line) { return line.value("report", "") == "IotStatus" && line["error"].is_null(); };
}

class TraceWatch : public WithSimulator {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- trace ---\n" << trace_.output() << "--- end of trace ---\n";
    WithSimulator::TearDown();
  }

  bool startTrace(std::vector<std::string> arguments) {
    arguments.push_back("--json");
    return trace_.start(broker_.password(), arguments);
  }

  TraceProcess trace_{broker_.directory() + "/trace.out"};
};

TEST_F(TraceWatch, DroppedAndCorruptedAnswersShowAsTimeoutsAndChecksumsAndTheSummaryCountsThem) {
  ASSERT_TRUE(startTrace({}));
  // A second watch, filtered and on plain text as a pipe gets it.
  const std::string filteredFile = broker_.directory() + "/filtered.out";
  TraceProcess filtered(filteredFile);
  ASSERT_TRUE(filtered.start(broker_.password(), {"--gateway", "gw-first-floor", "--id", "5"}));
  // Shares high enough that the first poll cycle shows both faults.
  startSimulator({"--drop", "0.3", "--corrupt", "0.5"});
  startAdapter();

  const auto timeout = trace_.waitFor(LineWithError("timeout"), 30s);
  ASSERT_TRUE(timeout);
  EXPECT_EQ((*timeout)["error"]["text"], "no answer within 4 s");
  const auto checksum = trace_.waitFor(LineWithError("checksum"), 30s);
  ASSERT_TRUE(checksum);
  EXPECT_TRUE((*checksum)["error"]["text"].get<std::string>().starts_with("checksum: ")) << *checksum;
  EXPECT_FALSE((*checksum)["answer"]["frame"].get<std::string>().empty()) << *checksum;
  const auto answered = trace_.waitFor(AnsweredAndReported(), 30s);
  ASSERT_TRUE(answered);
  EXPECT_GT((*answered)["rtt_ms"].get<double>(), 0.0);
  EXPECT_FALSE((*answered)["answer"]["values"].empty()) << *answered;

  // The climate sensor's query, which only the filtered watch shows.
  EXPECT_TRUE(WaitForText(filteredFile, "read holding registers 0x0000 x2", 60s)) << ReadAll(filteredFile);
  ASSERT_TRUE(trace_.interrupt());
  ASSERT_TRUE(filtered.interrupt());
  std::map<std::string, Json> summary;
  for (const auto& line : trace_.lines()) {
    if (line["kind"] == "summary") summary[line["gateway"].get<std::string>() + "#" + line["id"].dump()] = line;
  }
  EXPECT_GE(summary.size(), 2u);
  const Json& failed = summary.at((*timeout)["gateway"].get<std::string>() + "#" + (*timeout)["id"].dump());
  EXPECT_LT(failed["answered"], failed["exchanges"]) << failed;
  EXPECT_FALSE(failed["last_error"].is_null()) << failed;

  const std::string plain = filtered.output();
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "colour on a pipe";
  std::istringstream lines(plain);
  int exchanges = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" poll ") == std::string::npos) continue;
    ++exchanges;
    EXPECT_NE(line.find(" gw-first-floor "), std::string::npos) << line;
    EXPECT_NE(line.find(" #5 RsWS "), std::string::npos) << line;
  }
  EXPECT_GT(exchanges, 0) << plain;
  EXPECT_NE(plain.find("gateway                 id model"), std::string::npos) << "no summary table";
}

TEST_F(TraceWatch, AnAnswerAfterTheFourSecondWaitIsATimeoutThenALateAnswer) {
  ASSERT_TRUE(startTrace({}));
  startSimulator({"--delay-ms", "4500"});
  startAdapter();

  const auto timeout = trace_.waitFor(LineWithError("timeout"), 20s);
  ASSERT_TRUE(timeout);
  const auto late = trace_.waitFor(LineWithError("late"), 10s);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["kind"], "answer");
  EXPECT_NE((*late)["error"]["text"].get<std::string>().find("the adapter waits 4 s"), std::string::npos) << *late;
}

// A gateway played by the test: sub-device 1 (UEZ3SINGLE at 1) answers its
// switch query with an exception and its power query from slave 2; the answer
// to sub-device 2 (UEZ3THREE at 2) comes while the adapter is stopped.
TEST_F(TraceWatch, ExceptionsOtherSlavesAndAMissingReport) {
  const std::string list =
      R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"a","vID":8,"pID":1,"uri":"modbus://1"},)"
      R"({"id":2,"type":1,"name":"b","vID":8,"pID":2,"uri":"modbus://2"}]})";
  const std::string saved = broker_.directory() + "/gw-script.json";
  std::ofstream(saved) << list;
  ASSERT_TRUE(startTrace({"--gateway", "gw-script", "--config", saved}));
  ScriptedGateway gateway(broker_, "gw-script");
  gateway.answer("010400070001800b", ModbusAnswer({0x01, 0x84, 0x02}));
  gateway.answer("010400180002f1cc", ModbusAnswer({0x02, 0x04, 0x04, 0x41, 0x20, 0x00, 0x00}));
  startAdapter();
  publish(ConfigTopic("gw-script"), list);

  std::optional<Frame> last;
  for (size_t index = 0; index < 3; ++index) last = gateway.waitForFrame(index, 10s);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->id, 2) << last->body;
  adapter_.process().signal(SIGSTOP);
  publish("/iot/output/gw-script", AnswerBody(2, last->resIndex, ModbusAnswer({0x02, 0x04, 0x02, 0x00, 0x01})));

  const auto exception = trace_.waitFor(LineWithError("exception"), 10s);
  ASSERT_TRUE(exception);
  EXPECT_EQ((*exception)["error"]["text"], "exception code 0x02: illegal data address");
  const auto address = trace_.waitFor(LineWithError("address"), 10s);
  ASSERT_TRUE(address);
  EXPECT_EQ((*address)["error"]["text"], "answer from address 2, the query was for 1");
  const auto missing = trace_.waitFor(LineWithError("no_report"), 10s);
  adapter_.process().signal(SIGCONT);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["id"], 2);
  EXPECT_EQ((*missing)["answer"]["text"], "on, in local mode");
  EXPECT_EQ((*missing)["error"]["text"], "no report followed");
}

}  // namespace
}  // namespace e2e
