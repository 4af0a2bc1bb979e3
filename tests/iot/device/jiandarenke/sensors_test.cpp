/*
 * Checks the three Modbus sensor drivers DWR01, RsWS and RsYG, plus crcCheck and NewProduct, by
 * feeding hex strings in and comparing results and captured log lines. A sensor first gets an
 * address through SetURI, which returns an error that converts to false on success and adds a poll
 * query. GetQueryCMD(nullptr) then hands back those queries. UnPackToOrvex turns an answer into an
 * IOTStatus or DevEnvStatus, or returns null. A LogCapture records only the lines written while it
 * exists, so where it is created decides which lines a test counts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/breaker_test_support.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/jiandarenke/crc_check.h"
#include "iot/device/jiandarenke/dwr01.h"
#include "iot/device/jiandarenke/new_product.h"
#include "iot/device/jiandarenke/rs_ws.h"
#include "iot/device/jiandarenke/rs_yg.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::jiandarenke {
namespace {

using namespace std::chrono_literals;
using adapter::log::Level;
using testing_support::LogCapture;

// Collects the captured log texts in the order they were written, so a test can compare the whole
// sequence, including its length, against one vector.
std::vector<std::string> texts(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) out.push_back(line.text);
  return out;
}

// Builds a sensor of the given type and expects SetURI to succeed. The default address 1 is the
// one the answers below carry in their first byte, unless a case tests a foreign address.
template <class Sensor>
std::shared_ptr<Sensor> addressed(const std::string& uri = "modbus://1") {
  auto sensor = std::make_shared<Sensor>();
  EXPECT_FALSE(sensor->SetURI(uri));
  return sensor;
}

TEST(SensorsTest, PollQueries) {
  struct Case {
    std::shared_ptr<ModbusSensor> sensor;
    std::string query;
  };
  LogCapture logs;
  // The frames share address 01 and function 03 and end in a CRC. DWR01 reads one register at
  // 0000, RsWS two at 0000, and RsYG one at 0003.
  const Case cases[] = {{addressed<DWR01>(), "010300000001840a"},
                        {addressed<RsWS>(), "010300000002c40b"},
                        {addressed<RsYG>(), "010300030001740a"}};
  for (const Case& c : cases) {
    // Three calls in a row must each return the same single query, so asking for the poll list
    // neither consumes it nor adds to it.
    for (int cycle = 0; cycle < 3; ++cycle) {
      const auto queries = c.sensor->GetQueryCMD(nullptr);
      ASSERT_EQ(queries.size(), 1u);
      EXPECT_EQ(queries[0].Msg, c.query);
      EXPECT_EQ(queries[0].Extend, nullptr);
    }
    // Logged once, when the address was set, however often the query is asked for.
    EXPECT_EQ(logs.count(Level::Warn, "str :" + c.query), 1);
  }
  // Each addressed<> call above logged one address line while the capture existed, giving three in
  // all.
  EXPECT_EQ(logs.count(Level::Warn, "recv addr :1"), 3);
}

TEST(SensorsTest, EverySuccessfulSetUriAppendsThePollQueryAgain) {
  const auto sensor = addressed<RsYG>();
  // Address 0 is refused and adds nothing. Both sets to 2 succeed and each adds a query, even
  // though the address repeats. The query for address 1 stays first in the list.
  EXPECT_TRUE(sensor->SetURI("modbus://0"));
  EXPECT_FALSE(sensor->SetURI("modbus://2"));
  EXPECT_FALSE(sensor->SetURI("modbus://2"));
  std::vector<std::string> polled;
  for (const auto& query : sensor->GetQueryCMD(nullptr)) polled.push_back(query.Msg);
  EXPECT_EQ(polled, (std::vector<std::string>{"010300030001740a", breaker_testing::withCrc("020300030001"),
                                              breaker_testing::withCrc("020300030001")}));
}

TEST(SensorsTest, AddressRange) {
  struct Case {
    std::string addr;
    std::string log;
  };
  // Both values just outside [1-254] are refused with a warning that names them. 254, the highest
  // accepted address, is also logged at Warn level.
  for (const Case& c : {Case{"0", "set addr:0 is invalid, must be in [1-254]"},
                        Case{"255", "set addr:255 is invalid, must be in [1-254]"}, Case{"254", "recv addr :254"}}) {
    for (std::shared_ptr<ModbusSensor> sensor : {std::shared_ptr<ModbusSensor>(std::make_shared<DWR01>()),
                                                 std::shared_ptr<ModbusSensor>(std::make_shared<RsWS>()),
                                                 std::shared_ptr<ModbusSensor>(std::make_shared<RsYG>())}) {
      LogCapture logs;
      const adapter::Error error = sensor->SetURI("modbus://" + c.addr);
      // An error that converts to true marks a refusal, so only 254 must give a false one.
      EXPECT_EQ(static_cast<bool>(error), c.addr != "254") << c.addr;
      EXPECT_EQ(logs.count(Level::Warn, c.log), 1) << c.addr;
    }
  }
}

TEST(SensorsTest, WaterAndSmokeStates) {
  struct Case {
    std::shared_ptr<ModbusSensor> sensor;
    std::string answer;
    orvex::IOTStatus expected;
  };
  // Sub-id 5 matches the id passed to UnPackToOrvex below; only the water field, or in the next
  // lambda the smoke field, is set.
  const auto water = [](uint8_t state) {
    orvex::IOTStatus status;
    status.SubID.ID = 5;
    status.WaterSensorStatus = orvex::WaterSensorStatus{state};
    return status;
  };
  const auto smoke = [](uint8_t state) {
    orvex::IOTStatus status;
    status.SubID.ID = 5;
    status.SmokeAlarmStatus = orvex::SmokeAlarmStatus{state};
    return status;
  };
  // The data bytes give the mapping. For DWR01, 0001 gives 1 and 0100 gives 0. For RsYG, 0003
  // gives 1 and 0002 gives 0. Upper-case hex is accepted.
  const Case cases[] = {
      {addressed<DWR01>(), "01030200017984", water(1)},
      {addressed<DWR01>(), "0103020100b9d4", water(0)},   // only the low byte counts
      {addressed<DWR01>(), "01030200017984F", water(1)},  // the complete frame before a stray digit
      {addressed<RsYG>(), "0103020003f845", smoke(1)},
      {addressed<RsYG>(), "01030200023985", smoke(0)},
      {addressed<RsYG>(), "0103020003F845", smoke(1)},
  };
  for (const Case& c : cases) {
    // The cast yields null both when nothing is returned and when another status type comes back,
    // so the ASSERT covers both failures.
    const auto status = std::dynamic_pointer_cast<orvex::IOTStatus>(c.sensor->UnPackToOrvex(5, c.answer, nullptr));
    ASSERT_NE(status, nullptr) << c.answer;
    EXPECT_EQ(*status, c.expected) << c.answer;
  }
}

TEST(SensorsTest, TemperatureAndHumidity) {
  auto sensor = addressed<RsWS>();
  const auto status =
      std::dynamic_pointer_cast<orvex::DevEnvStatus>(sensor->UnPackToOrvex(5, "010304025dff9c2bc0", nullptr));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Envs, (orvex::Readings{{"humidity", 605}, {"temperature", -100}}));
}

TEST(SensorsTest, RefusedAnswers) {
  struct Case {
    const char* name;
    std::shared_ptr<ModbusSensor> sensor;
    std::string answer;
    std::vector<std::string> logs;
  };
  // Every case must return null, and the logs show which check fired. An altered or swapped CRC on
  // water and smoke answers logs nothing, while the climate sensor adds "check msg failed". In the
  // non-hex case the x sits at character 12, so the first 6 bytes are kept and then refused by
  // length.
  const Case cases[] = {
      {"water, CRC altered", addressed<DWR01>(), "01030200017985", {}},
      {"water, exception answer", addressed<DWR01>(), "018302c0f1", {"recv invalid data, len:5"}},
      {"water, other address", addressed<DWR01>(), "02030200017984", {"data addr:2 != save addr:1"}},
      {"smoke, CRC swapped", addressed<RsYG>(), "010302000345f8", {}},
      {"smoke, not hexadecimal", addressed<RsYG>(), "0103020003f8x5", {"decode failed", "recv invalid data, len:6"}},
      {"climate, CRC altered", addressed<RsWS>(), "010304025dff9c2bc1", {"check msg failed"}},
      {"climate, 8 bytes", addressed<RsWS>(), "010304025dff9c2b", {"recv invalid data, len:8", "check msg failed"}},
      {"climate, other address",
       addressed<RsWS>(),
       "030304025dff9c2bc0",
       {"data addr:3 != save addr:1", "check msg failed"}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(c.sensor->UnPackToOrvex(5, c.answer, nullptr), nullptr) << c.name;
    EXPECT_EQ(texts(logs), c.logs) << c.name;
  }
}

// A command to a sensor sends nothing now and starts no follow-up queries.
TEST(SensorsTest, CommandsSendNothing) {
  orvex::IOTCtrl command;
  command.SubID.ID = 5;
  int sent = 0;
  testing_support::TestLoop loop;
  for (std::shared_ptr<ModbusSensor> sensor :
       {std::shared_ptr<ModbusSensor>(addressed<DWR01>()), std::shared_ptr<ModbusSensor>(addressed<RsWS>()),
        std::shared_ptr<ModbusSensor>(addressed<RsYG>())}) {
    // The control send must report kRetFailed; the query send's result is not checked. Both
    // callbacks only count, so any frame sent would show up in sent.
    EXPECT_EQ(loop.run(sensor->SendCtrlMsg(
                  5, adapter::product::kMsgTypeCtrl, &command,
                  testing_support::Taking([&](uint16_t, const std::string&, adapter::product::MsgType) { ++sent; }))),
              adapter::kRetFailed);
    loop.run(sensor->SendQueryMsg(
        5, adapter::product::kMsgTypeCtrlQuery, &command,
        testing_support::Taking([&](uint16_t, const std::string&, adapter::product::MsgType,
                                    std::shared_ptr<const adapter::product::QueryMsg>) { ++sent; })));
    // Given a control command, GetQueryCMD returns no follow-up query, unlike the nullptr call
    // that yields the poll query.
    EXPECT_TRUE(sensor->GetQueryCMD(&command).empty());
  }
  loop.advance(1min);  // far beyond a whole follow-up series
  EXPECT_EQ(sent, 0);
}

TEST(SensorsTest, QueriesForAnotherRecordAreRefused) {
  auto sensor = addressed<DWR01>();
  orvex::IOTStatus other;
  LogCapture logs;
  // A record that is not a control command, here an IOTStatus, gives an empty list and exactly one
  // "unknown msg" line.
  EXPECT_TRUE(sensor->GetQueryCMD(&other).empty());
  EXPECT_EQ(texts(logs), std::vector<std::string>{"unknown msg"});
}

TEST(CrcCheckTest, ByteOrderFlag) {
  // Both arrays hold the same frame and differ only in the order of the last two CRC bytes. The
  // flag picks the order crcCheck expects: true wants the low byte first, false the high byte
  // first.
  const Bytes lowFirst{0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
  const Bytes highFirst{0x01, 0x03, 0x02, 0x00, 0x01, 0x84, 0x79};
  EXPECT_TRUE(crcCheck(lowFirst, true));
  EXPECT_FALSE(crcCheck(lowFirst, false));
  EXPECT_TRUE(crcCheck(highFirst, false));
  EXPECT_FALSE(crcCheck(highFirst, true));
  // Frames too short to hold a CRC, one byte or none, are refused.
  EXPECT_FALSE(crcCheck(Bytes{0xff}, true));
  EXPECT_FALSE(crcCheck(Bytes{}, true));
}

TEST(JiandarenkeTest, NewProduct) {
  LogCapture logs;
  // Ids 8, 9 and 10 map to RsWS, RsYG and DWR01. Id 12 gives a product whose type is not checked
  // here, and 0, 1, 11 and 13 give null.
  EXPECT_NE(std::dynamic_pointer_cast<RsWS>(NewProduct(8)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<RsYG>(NewProduct(9)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<DWR01>(NewProduct(10)), nullptr);
  EXPECT_NE(NewProduct(12), nullptr);
  for (uint16_t id : {0, 1, 11, 13}) EXPECT_EQ(NewProduct(id), nullptr);
  // Only the error for id 11 is counted; it appears exactly once because each id is asked for
  // once.
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:11"), 1);
}

}  // namespace
}  // namespace iot::device::jiandarenke
