// Every driver's decoding of a device answer. The input picks a driver and one
// of the queries it sends (or none), then how the answer is framed: the raw
// text, its bytes as hexadecimal text, or those bytes made into a well-formed
// answer (a Modbus frame from the queried address with its CRC, or a DL/T 645
// frame from the queried meter with its sum), so the decoders behind the
// frame checks are reached too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/system/utils/hex.h"
#include "drivers.h"
#include "fuzz_support.h"

namespace {

using adapter::product::IProductPtr;
using adapter::product::QueryMsg;
using fuzz::Bytes;

struct DriverUnderTest {
  IProductPtr driver;
  std::vector<QueryMsg> queries;  // poll, power and follow-up queries
};

std::vector<DriverUnderTest> makeAll() {
  std::vector<DriverUnderTest> all;
  for (const auto& configured : fuzz::AllDrivers()) {
    DriverUnderTest entry{fuzz::MakeConfigured(configured), {}};
    for (auto& query : entry.driver->GetQueryCMD(nullptr)) entry.queries.push_back(query);
    for (auto& query : entry.driver->GetPowerQueryCMD()) entry.queries.push_back(query);
    all.push_back(std::move(entry));
  }
  return all;
}

Bytes queryBytes(const QueryMsg* query) {
  Bytes bytes;
  if (query) adapter::utils::HexDecode(query->Msg, bytes);
  return bytes;
}

// A Modbus answer: the query's slave address and function, then the input.
Bytes modbusAnswer(const QueryMsg* query, std::span<const uint8_t> data) {
  Bytes asked = queryBytes(query);
  Bytes answer(asked.begin(), asked.begin() + std::min<size_t>(asked.size(), 2));
  answer.insert(answer.end(), data.begin(), data.end());
  return fuzz::WithModbusCRC(std::move(answer));
}

// A DL/T 645 answer from the queried meter: start bytes, its address, the
// input as control code, length and data, the sum and the end byte.
Bytes dlt645Answer(const QueryMsg* query, std::span<const uint8_t> data) {
  constexpr size_t kPreamble = 4, kAddress = 6;
  Bytes asked = queryBytes(query);
  Bytes frame{0x68};
  if (asked.size() >= kPreamble + 1 + kAddress) {
    frame.insert(frame.end(), asked.begin() + kPreamble + 1, asked.begin() + kPreamble + 1 + kAddress);
  }
  frame.push_back(0x68);
  frame.insert(frame.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(sum);
  frame.push_back(0x16);
  frame.insert(frame.begin(), {0xfe, 0xfe});
  return frame;
}

std::string frameText(uint8_t mode, const QueryMsg* query, std::span<const uint8_t> data) {
  switch (mode % 4) {
    case 0:
      return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    case 1:
      return adapter::utils::HexEncode(Bytes(data.begin(), data.end()));
    case 2:
      return adapter::utils::HexEncode(modbusAnswer(query, data));
    default:
      return adapter::utils::HexEncode(dlt645Answer(query, data));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  static std::vector<DriverUnderTest> drivers = (void(quiet), makeAll());
  fuzz::Input input(data, size);
  DriverUnderTest& entry = drivers[input.byte() % drivers.size()];
  const uint8_t pick = input.byte();
  // One more than the queries: an answer with no query behind it.
  const QueryMsg* query = pick % (entry.queries.size() + 1) < entry.queries.size()
                              ? &entry.queries[pick % (entry.queries.size() + 1)]
                              : nullptr;
  const std::string frame = frameText(input.byte(), query, input.rest());
  (void)entry.driver->UnPackToOrvex(3, frame, query);
  return 0;
}
