/*
 * Takes a request frame, skips the leading 0xFE bytes and checks it strictly before answering. The
 * length byte must match the frame size exactly, the start marks, end mark and checksum must be
 * right, and the frame must carry this meter's address or the broadcast one. It must also be a
 * read-data request with a four-byte identifier that, once 0x33 is taken off, names one of the two
 * energy totals. Any failure gives no answer at all. The answer then carries the counter's reading
 * at the given time.
 */
#include "gateway-sim/delixi_meter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace gateway_sim {
namespace {

constexpr uint8_t kPreamble = 0xFE;
constexpr uint8_t kStart = 0x68;
constexpr uint8_t kEnd = 0x16;
constexpr uint8_t kReadData = 0x11;
constexpr uint8_t kReadAnswer = 0x91;
constexpr uint8_t kDataOffset = 0x33;
constexpr uint8_t kBroadcast = 0xAA;
// Identifiers DI0..DI3 as sent: combined and forward active energy totals.
constexpr std::array<uint8_t, 4> kCombinedTotal{0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kForwardTotal{0x00, 0x00, 0x01, 0x00};
// Offsets after the preamble.
constexpr size_t kSecondStart = 7;
constexpr size_t kControl = 8;
constexpr size_t kLength = 9;
constexpr size_t kData = 10;

// Sums modulo 256, the wrapping of uint8_t doing the reduction.
uint8_t Sum(const Bytes& frame, size_t from, size_t to) {
  uint8_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

// Takes a value from 0 to 99 and puts its tens in the high nibble and its units in the low one, so
// 57 becomes 0x57.
uint8_t Bcd(unsigned pair) { return static_cast<uint8_t>((pair / 10) << 4 | (pair % 10)); }

}  // namespace

// Digits are taken from the right, two per byte, and unused bytes stay zero: "123456" gives 56 34
// 12 00 00 00 in hex.
std::optional<MeterAddress> DelixiMeter::AddressFromSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 12) return std::nullopt;
  MeterAddress address{};
  for (size_t k = 0; k < serial.size(); ++k) {
    const char c = serial[serial.size() - 1 - k];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint8_t>(c - '0');
    address[k / 2] |= static_cast<uint8_t>(k % 2 == 0 ? digit : digit << 4);
  }
  return address;
}

// The six address bytes follow the first start mark; the frame counts as broadcast when all six
// are 0xAA.
bool DelixiMeter::addressedToMe(const Bytes& frame, size_t start) const {
  const bool mine = std::equal(address_.begin(), address_.end(), frame.begin() + start + 1);
  const bool broadcast =
      std::all_of(frame.begin() + start + 1, frame.begin() + start + 7, [](uint8_t b) { return b == kBroadcast; });
  return mine || broadcast;
}

std::optional<Answer> DelixiMeter::answer(const Bytes& frame, TimePoint now) {
  size_t start = 0;
  while (start < frame.size() && frame[start] == kPreamble) ++start;
  // The smallest frame is the ten header bytes after the preamble plus the check byte and the end
  // mark.
  if (frame.size() < start + kData + 2) return std::nullopt;
  const size_t length = frame[start + kLength];
  // The size must match exactly, so trailing bytes are rejected too.
  if (frame.size() != start + kData + length + 2) return std::nullopt;
  if (frame[start] != kStart || frame[start + kSecondStart] != kStart || frame.back() != kEnd) return std::nullopt;
  // The check covers everything from the first start mark up to the check byte itself.
  if (Sum(frame, start, frame.size() - 2) != frame[frame.size() - 2]) return std::nullopt;
  if (!addressedToMe(frame, start) || frame[start + kControl] != kReadData || length != 4) return std::nullopt;
  Bytes identifier;
  for (size_t i = 0; i < 4; ++i) identifier.push_back(static_cast<uint8_t>(frame[start + kData + i] - kDataOffset));
  if (!std::equal(identifier.begin(), identifier.end(), kCombinedTotal.begin()) &&
      !std::equal(identifier.begin(), identifier.end(), kForwardTotal.begin())) {
    return std::nullopt;
  }
  return Answer{readingAnswer(identifier, now), false};
}

Bytes DelixiMeter::readingAnswer(const Bytes& identifier, TimePoint now) {
  // Eight BCD digits of hundredths of a kWh: the display rolls over at 999999.99.
  const auto hundredths = static_cast<uint64_t>(std::llround(energy_.read(now) * 100.0)) % 100000000;
  Bytes frame{kPreamble, kPreamble, kStart};
  for (uint8_t b : address_) frame.push_back(b);
  // The control byte marks an answer to read-data; 8 is the four identifier bytes plus the four
  // reading bytes.
  for (uint8_t b : {kStart, kReadAnswer, uint8_t{8}}) frame.push_back(b);
  for (uint8_t b : identifier) frame.push_back(static_cast<uint8_t>(b + kDataOffset));
  uint64_t rest = hundredths;
  // Pairs go least significant first: 123457 is sent as the BCD of 57, 34, 12 and 00, each plus
  // 0x33.
  for (int i = 0; i < 4; ++i, rest /= 100) frame.push_back(static_cast<uint8_t>(Bcd(rest % 100) + kDataOffset));
  // Starts at index 2 to leave out the two preamble bytes, as the check on requests does.
  frame.push_back(Sum(frame, 2, frame.size()));
  frame.push_back(kEnd);
  return frame;
}

// Flipping every bit of the check byte makes it differ from the sum, so the answer fails its
// check.
void DelixiMeter::corrupt(Bytes& answer) const {
  if (answer.size() >= 2) answer[answer.size() - 2] ^= 0xFF;
}

std::string DelixiMeter::describe(TimePoint now) { return fmt::format("{:.2f} kWh", energy_.read(now)); }

}  // namespace gateway_sim
