/*
 * Tests the DDSU6606 meter driver from URI to answer. SetURI takes a bus address and a serial
 * number, and the serial becomes the six-byte meter address that both the single poll query and
 * the check of each answer are built on. UnPackToOrvex turns an answer into an IOTStatus carrying
 * combined active energy. Commands are always refused, and the factory knows only product 1. Most
 * cases open their own LogCapture, so the exact log lines of that case, in order, are part of what
 * is checked.
 */
#include "iot/device/delixi/ddsu6606.h"

#include <gtest/gtest.h>

#include "adapter/lib/orvex/ctrl.h"
#include "iot/device/delixi/new_product.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::delixi {
namespace {

using adapter::log::Level;
using testing_support::LogCapture;

// Twelve digits is the longest serial SetURI accepts; RefusedURIs shows a thirteen-digit one
// refused.
constexpr char kURI[] = "modbus://1?sn=123456789012";
constexpr char kAnswer134[] = "fefe681290785634126891083333333345673433fe16";

// Keeps only the text of each line, so one EXPECT_EQ can compare a case's whole list of lines,
// order included.
std::vector<std::string> texts(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) out.push_back(line.text);
  return out;
}

// An answer of the meter with serial number 123456789012 carrying `body`
// (control code, length, data), with a correct sum.
std::string answerWith(const Bytes& body) {
  // These are the bytes SerialNumberToMeterAddress expects for serial 123456789012, so answers
  // built here pass the driver's meter check for kURI.
  const MeterAddress address{0x12, 0x90, 0x78, 0x56, 0x34, 0x12};
  // packHead refuses addresses that are not six bytes long; this one always has six, the length it
  // accepts.
  return adapter::utils::HexEncode(*packHead(address, body));
}

// A reading answer of combined active energy whose value field holds
// `valueBytes` bytes of 99.
Bytes nines(size_t valueBytes) {
  // The length byte counts the four identifier bytes plus the value: nines(7) gives 11, and
  // nines(155) gives 159, which still fits in a byte.
  Bytes body{0x91, static_cast<uint8_t>(4 + valueBytes), 0x33, 0x33, 0x33, 0x33};
  body.insert(body.end(), valueBytes, 0xcc);
  return body;
}

// Sub id 4 goes into SubID.ID. The cast yields null both when nothing is returned and when the
// result is not an IOTStatus, so one null check covers both.
std::shared_ptr<orvex::IOTStatus> unpack(DDSU6606& driver, const std::string& answer) {
  return std::dynamic_pointer_cast<orvex::IOTStatus>(driver.UnPackToOrvex(4, answer, nullptr));
}

// A full serial and a four-digit one each give exactly one query with no Extend tag, and unlike
// the Dooya driver no "recv addr" line is logged.
TEST(DDSU6606Test, PollQueryIsAddressedBySerialNumber) {
  struct Case {
    std::string uri;
    std::string query;
  };
  for (const Case& c : {Case{kURI, "fefefefe68129078563412681104333333336716"},
                        Case{"modbus://1?sn=1234", "fefefefe6834120000000068110433333333f716"}}) {
    LogCapture logs;
    DDSU6606 driver;
    EXPECT_FALSE(driver.SetURI(c.uri));
    const auto queries = driver.GetQueryCMD(nullptr);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].Msg, c.query);
    EXPECT_EQ(queries[0].Extend, nullptr);
    EXPECT_EQ(logs.countContaining("recv addr"), 0);
  }
}

TEST(DDSU6606Test, RefusedURIs) {
  struct Case {
    std::string uri;
    std::string error;
    std::vector<std::string> logs;
  };
  // The bus address must lie in 1 to 128. The serial must be present, at most twelve characters
  // and all digits; serial faults log a generic line after the specific one.
  const Case cases[] = {
      {"modbus://1", "invalid uri", {"invalid sn nu of delixi ddsu6606 uri:modbus://1"}},
      {"modbus://1?sn=", "invalid uri", {"invalid sn nu of delixi ddsu6606 uri:modbus://1?sn="}},
      {"modbus://0?sn=1", "addr is error", {"set addr:0 is invalid, must be in [1-128]"}},
      {"modbus://129?sn=1", "addr is error", {"set addr:129 is invalid, must be in [1-128]"}},
      {"modbus://1?sn=1234567890123",
       "invalid sn",
       {"invalid sn str:1234567890123 len:13", "get sn failed, err:invalid sn"}},
      {"modbus://1?sn=12345a", "invalid sn", {"invalid sn nu :12345a", "get sn failed, err:invalid sn"}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    DDSU6606 driver;
    const adapter::Error error = driver.SetURI(c.uri);
    ASSERT_TRUE(error) << c.uri;
    EXPECT_EQ(error.text(), c.error) << c.uri;
    EXPECT_EQ(texts(logs), c.logs) << c.uri;
    // A refused URI leaves the driver with nothing to poll.
    EXPECT_TRUE(driver.GetQueryCMD(nullptr).empty());
  }
}

TEST(DDSU6606Test, SerialNumberToMeterAddress) {
  struct Case {
    std::string sn;
    MeterAddress address;
  };
  // Digits are paired from the right, and the last pair becomes the first byte: 123456789012 gives
  // 0x12, 0x90 … 0x12. A lone 5 becomes 0x05, and the remaining bytes are zero.
  for (const Case& c :
       {Case{"123456789012", {0x12, 0x90, 0x78, 0x56, 0x34, 0x12}}, Case{"1234", {0x34, 0x12, 0, 0, 0, 0}},
        Case{"5", {0x05, 0, 0, 0, 0, 0}}, Case{"", {0, 0, 0, 0, 0, 0}}}) {
    const auto [address, error] = initSnByteArrFromSnStr(c.sn);
    EXPECT_FALSE(error) << c.sn;
    EXPECT_EQ(address, c.address) << c.sn;
  }
}

TEST(DDSU6606Test, PackHeadNeedsASixByteAddress) {
  const Bytes body{0x11, 0x04};
  // Five or seven address bytes make packHead return an empty result, so it neither truncates nor
  // pads an address.
  EXPECT_FALSE(packHead(Bytes(5), body));
  EXPECT_FALSE(packHead(Bytes(7), body));
}

TEST(DDSU6606Test, EnergyReadings) {
  struct Case {
    std::string answer;
    double reading;
  };
  // Upper-case hex and a missing preamble decode the same. Four value bytes of 0xcc give
  // 999999.99, and seven give fourteen nines, which a double still holds exactly.
  const Case cases[] = {
      {kAnswer134, 134.12},
      {std::string(kAnswer134).substr(4), 134.12},  // no preamble
      {"FEFE681290785634126891083333333345673433FE16", 134.12},
      {answerWith({0x91, 0x08, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}), 0},
      {answerWith({0x91, 0x08, 0x33, 0x33, 0x33, 0x33, 0xcc, 0xcc, 0xcc, 0xcc}), 999999.99},
      {answerWith(nines(7)), 999999999999.99},  // the most digits a double holds exactly
  };
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  for (const Case& c : cases) {
    const auto status = unpack(driver, c.answer);
    ASSERT_NE(status, nullptr) << c.answer;
    EXPECT_EQ(status->SubID.ID, 4);
    ASSERT_TRUE(status->SMeterStatus) << c.answer;
    // EXPECT_EQ compares doubles exactly, so the conversion must produce the same double as each
    // decimal literal.
    EXPECT_EQ(status->SMeterStatus->PositivePower, c.reading) << c.answer;
  }
}

// Answers the meter gave, but without a reading: the meter is still alive.
TEST(DDSU6606Test, AnswersWithoutReading) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<std::string> logs;
  };
  // In the logs, len counts the body from the control code on and msg is the length byte. A
  // consistent length still fails when the data is shorter than the four identifier bytes, while
  // the reverse energy identifier is passed over without a line.
  const Case cases[] = {
      {"error answer", {0xd1, 0x01, 0x35}, {"invalid cmd :d1"}},
      {"reverse active energy", {0x91, 0x08, 0x33, 0x33, 0x35, 0x33, 0x45, 0x67, 0x34, 0x33}, {}},
      {"other identifier", {0x91, 0x08, 0x33, 0x33, 0x36, 0x33, 0x45, 0x67, 0x34, 0x33}, {"invalid function addr54"}},
      {"length disagrees",
       {0x91, 0x09, 0x33, 0x33, 0x33, 0x33, 0x45, 0x67, 0x34, 0x33},
       {"msg len is invalid len:10, msg:9"}},
      {"identifier incomplete", {0x91, 0x02, 0x33, 0x33}, {"msg len is invalid len:4, msg:2"}},
      {"no data", {0x91, 0x00}, {"msg len is invalid len:2, msg:0"}},
  };
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  for (const Case& c : cases) {
    LogCapture logs;
    const auto status = unpack(driver, answerWith(c.body));
    ASSERT_NE(status, nullptr) << c.name;
    // Equality with a status holding only the sub id proves that no meter field was filled.
    orvex::IOTStatus idOnly;
    idOnly.SubID.ID = 4;
    EXPECT_EQ(*status, idOnly) << c.name;
    EXPECT_EQ(texts(logs), c.logs) << c.name;
  }
}

TEST(DDSU6606Test, RefusedAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> logs;
  };
  const std::string good = kAnswer134;
  // Every refusal returns null. Faults in the frame checks log their cause and then "check msg
  // failed", while payload and range faults log one line only.
  const Case cases[] = {
      {"short", "fefe68129078", {"recv invalid data, len:6"}},
      {"no end byte", good.substr(0, good.size() - 2) + "17", {"end msg failed", "check msg failed"}},
      {"no start byte", "fefe671290785634126891083333333345673433fe16", {"0x68 is err", "check msg failed"}},
      {"no second start", "fefe681290785634126991083333333345673433fe16", {"0x68 is err", "check msg failed"}},
      {"too short after preamble", "fefefefefefefe681216", {"0x68 is err", "check msg failed"}},
      {"other meter", "fefe681390785634126891083333333345673433ff16", {"sn check failed", "check msg failed"}},
      {"wrong sum", "fefe681290785634126891083333333345673433fd16", {"crc check failed, crc:fe", "check msg failed"}},
      {"no payload", answerWith({}).substr(8), {"invalid payload len:0"}},
      {"one payload byte", answerWith({0x91}), {"invalid payload len:1"}},
      // More digits than a double holds exactly; 155 bytes of them sum to infinity.
      {"reading beyond exact", answerWith(nines(8)), {"reading of 8 value bytes is out of range"}},
      {"reading beyond any double", answerWith(nines(155)), {"reading of 155 value bytes is out of range"}},
  };
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(driver.UnPackToOrvex(4, c.answer, nullptr), nullptr) << c.name;
    EXPECT_EQ(texts(logs), c.logs) << c.name;
  }
}

TEST(DDSU6606Test, DecodingGoesOnWithTheBytesBeforeTheFault) {
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  LogCapture logs;
  // One extra hex digit makes the text odd in length: decoding warns and keeps the bytes before
  // it, so the reading still comes out.
  const auto status = unpack(driver, std::string(kAnswer134) + "0");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->SMeterStatus->PositivePower, 134.12);
  EXPECT_EQ(logs.count(Level::Warn, "decode failed"), 1);
}

TEST(DDSU6606Test, CommandsAreRefused) {
  orvex::IOTCtrl command;
  command.SubID.ID = 4;
  orvex::IOTStatus other;
  struct Case {
    const orvex::IMessage* msg;
    std::vector<std::string> logs;
  };
  // Even a well-formed IOTCtrl fails. A null message and a message of another kind each log their
  // own line before the generic failure.
  const Case cases[] = {
      {&command, {"transfer dev ctrl msg failed。data:&{id:4}"}},
      {nullptr, {"invalid params, data is nil", "transfer dev ctrl msg failed。data:<nil>"}},
      {&other, {"unknown msg", "transfer dev ctrl msg failed。data:&{unknown}"}},
  };
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  for (const Case& c : cases) {
    LogCapture logs;
    int sent = 0;
    EXPECT_EQ(testing_support::RunToCompletion(driver.SendCtrlMsg(
                  4, product::kMsgTypeCtrl, c.msg,
                  testing_support::Taking([&](uint16_t, const std::string&, product::MsgType) { ++sent; }))),
              adapter::kRetFailed);
    // The send callback is never reached, so no frame goes out for this meter.
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(texts(logs), c.logs);
  }
}

TEST(DDSU6606Test, NoQueriesForACommand) {
  DDSU6606 driver;
  ASSERT_FALSE(driver.SetURI(kURI));
  orvex::IOTCtrl command;
  orvex::IOTStatus other;
  LogCapture logs;
  // An IOTCtrl yields no query and no log line; any other record kind yields none either but is
  // warned about.
  EXPECT_TRUE(driver.GetQueryCMD(&command).empty());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(driver.GetQueryCMD(&other).empty());
  EXPECT_EQ(logs.count(Level::Warn, "unknown msg"), 1);
}

TEST(DDSU6606Test, NewProduct) {
  LogCapture logs;
  // Only product id 1 makes a DDSU6606; 0 gives null and an error line.
  EXPECT_NE(std::dynamic_pointer_cast<DDSU6606>(NewProduct(1)), nullptr);
  EXPECT_EQ(NewProduct(0), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:0"), 1);
}

}  // namespace
}  // namespace iot::device::delixi
