// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/delixi/ddsu6606.h"

#include <memory>
#include <numeric>
#include <optional>

#include "adapter/lib/log/log.h"
#include "adapter/lib/product/address.h"

namespace iot::device::delixi {
namespace log = adapter::log;

namespace {

constexpr std::size_t kMaxSnDigits = 12;
constexpr uint8_t kPreamble = 0xFE;
constexpr uint8_t kFrameStart = 0x68;
constexpr uint8_t kFrameEnd = 0x16;
constexpr uint8_t kDataOffset = 0x33;      // added to every data byte on the wire
constexpr uint8_t kReadAnswer = 0x91;      // normal answer to "read data"
constexpr uint8_t kCombinedActive = 0x33;  // identifier group 00, as on the wire
constexpr uint8_t kReverseActive = 0x35;   // identifier group 02, as on the wire
constexpr std::size_t kMinAnswerLength = 8;
// Start, address, start: the bytes before the control code.
constexpr std::size_t kHeadLength = 8;
// Control code, length and the 4-byte identifier come before the value.
constexpr std::size_t kValueOffset = 6;
constexpr std::size_t kIdentifierGroup = 4;

// Read data (11), 4 data bytes, identifier 00 00 00 00: combined active energy.
constexpr std::array<uint8_t, 6> kEnergyQueryBody{0x11, 0x04, 0x33, 0x33, 0x33, 0x33};

const product::AddressRange kAddressRange{1, 128, "set addr:%s is invalid, must be in [1-128]", false};

uint8_t sum8(std::span<const uint8_t> bytes) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Hundredths up to this count are whole numbers a double holds exactly.
constexpr double kMaxExactHundredths = 9007199254740992.0;  // 2^53

const char kReadingOutOfRange[] = "reading out of range";

// Value bytes, least significant pair first, each a BCD pair plus 33, as kWh
// with two decimals; nothing when the digits are more than a double holds
// exactly (a long value field would even sum to infinity).
std::optional<double> decodeReading(std::span<const uint8_t> value) {
  double hundredths = 0;
  for (auto it = value.rbegin(); it != value.rend(); ++it) {
    const uint8_t pair = static_cast<uint8_t>(*it - kDataOffset);
    hundredths = hundredths * 100 + (pair >> 4) * 10 + (pair & 0x0F);
  }
  if (!(hundredths <= kMaxExactHundredths)) return std::nullopt;
  return hundredths / 100.0;
}

}  // namespace

std::pair<MeterAddress, Error> initSnByteArrFromSnStr(const std::string& sn) {
  if (sn.size() > kMaxSnDigits) {
    log::Warnf("invalid sn str:%s len:%d", sn, sn.size());
    return {MeterAddress{}, kInvalidSN};
  }
  MeterAddress address{};
  for (std::size_t k = 0; k < sn.size(); ++k) {
    const char c = sn[sn.size() - 1 - k];
    if (c < '0' || c > '9') {
      log::Warnf("invalid sn nu :%s", sn);
      return {MeterAddress{}, kInvalidSN};
    }
    const uint8_t digit = static_cast<uint8_t>(c - '0');
    address[k / 2] |= (k % 2 == 0) ? digit : static_cast<uint8_t>(digit << 4);
  }
  return {address, Error()};
}

std::optional<Bytes> packHead(std::span<const uint8_t> address, std::span<const uint8_t> body) {
  if (address.size() != std::tuple_size_v<MeterAddress>) return std::nullopt;
  Bytes frame{kPreamble, kPreamble, kPreamble, kPreamble, kFrameStart};
  frame.insert(frame.end(), address.begin(), address.end());
  frame.push_back(kFrameStart);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(sum8(std::span<const uint8_t>(frame).subspan(4)));
  frame.push_back(kFrameEnd);
  return frame;
}

std::optional<Bytes> msgCheckAndGetPayload(std::span<const uint8_t> address, const Bytes& frame) {
  if (frame.empty() || frame.back() != kFrameEnd) {
    log::Warnf("end msg failed");
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start < frame.size() && frame[start] == kPreamble) ++start;
  const std::span<const uint8_t> rest = std::span<const uint8_t>(frame).subspan(start);
  if (rest.size() < 10 || rest[0] != kFrameStart || rest[7] != kFrameStart) {
    log::Warnf("0x68 is err");
    return std::nullopt;
  }
  if (!std::equal(address.begin(), address.end(), rest.begin() + 1, rest.begin() + 7)) {
    log::Warnf("sn check failed");
    return std::nullopt;
  }
  const std::size_t sumAt = rest.size() - 2;
  const uint8_t sum = sum8(rest.first(sumAt));
  if (sum != rest[sumAt]) {
    log::Warnf("crc check failed, crc:%02x", static_cast<unsigned>(sum));
    return std::nullopt;
  }
  return Bytes(rest.begin() + kHeadLength, rest.begin() + sumAt);
}

Error unpackElecPowerRet(orvex::IOTStatus& status, const Bytes& payload) {
  // Mended: docs/compatibility.md#mended
  // A payload without its length byte counts as length 0, so it is refused
  // below with the others.
  const std::size_t length = payload.size() > 1 ? payload[1] : 0;
  // A length that disagrees with the frame, or one too short to hold the
  // identifier, leaves nothing to read.
  if (payload.size() != length + 2 || payload.size() < kValueOffset) {
    log::Warnf("msg len is invalid len:%d, msg:%d", payload.size(), length);
    return Error("invalid msg len");
  }
  const std::optional<double> reading = decodeReading(std::span<const uint8_t>(payload).subspan(kValueOffset));
  if (!reading) {
    log::Warnf("reading of %d value bytes is out of range", payload.size() - kValueOffset);
    return Error(kReadingOutOfRange);
  }
  const uint8_t group = payload[kIdentifierGroup];
  if (group == kCombinedActive) {
    status.SMeterStatus = orvex::SmartMeterStatus{*reading};
  } else if (group != kReverseActive) {
    log::Warnf("invalid function addr%d", static_cast<int>(group));
  }
  return Error();
}

Error DDSU6606::SetURI(const std::string& uri) {
  product::URI parsed;
  // Kept on purpose: docs/compatibility.md#quirks (checked, never used)
  const std::optional<int64_t> number = product::ParseDeviceAddress(uri, kAddressRange, &parsed);
  if (!number) return product::kAddrError;
  addr = static_cast<uint8_t>(*number);
  const auto sn = parsed.Params.find("sn");
  snStr = sn == parsed.Params.end() ? "" : sn->second;
  if (snStr.empty()) {
    log::Warnf("invalid sn nu of delixi ddsu6606 uri:%s", uri);
    return product::kInvalidURI;
  }
  auto [address, error] = initSnByteArrFromSnStr(snStr);
  if (error) {
    log::Warnf("get sn failed, err:%s", error.text());
    return error;
  }
  addressChanging();
  snByteArr = address;
  addressTaken();
  return Error();
}

product::QueryMsg DDSU6606::pollQuery() const {
  return {adapter::utils::HexEncode(*packHead(snByteArr, kEnergyQueryBody)), nullptr};
}

orvex::IMessagePtr DDSU6606::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  Bytes answer;
  if (!adapter::utils::HexDecode(frame, answer)) log::Warnf("decode failed");
  if (answer.size() < kMinAnswerLength) {
    log::Warnf("recv invalid data, len:%d", answer.size());
    return nullptr;
  }
  const std::optional<Bytes> payload = msgCheckAndGetPayload(snByteArr, answer);
  if (!payload) {
    log::Warnf("check msg failed");
    return nullptr;
  }
  if (payload->size() < 2) {
    log::Warnf("invalid payload len:%d", payload->size());
    return nullptr;
  }
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  const uint8_t control = (*payload)[0];
  if (control == kReadAnswer) {
    // Mended: docs/compatibility.md#mended
    // A reading that cannot be represented is no reading: nothing is reported.
    if (unpackElecPowerRet(*status, *payload).text() == kReadingOutOfRange) return nullptr;
  } else {
    // Kept on purpose: docs/compatibility.md#quirks (still reported online)
    log::Warnf("invalid cmd :%02x", static_cast<unsigned>(control));
  }
  return status;
}

}  // namespace iot::device::delixi
