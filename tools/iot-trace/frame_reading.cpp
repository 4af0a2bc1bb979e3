/*
 * Reads hex-encoded frames of Modbus RTU, the curtain motor and DL/T 645 into a Request that says
 * what a query asks. It then checks an answer against that Request and returns a Fault if one is
 * found. ReadRequest and AnswerFault hex-decode the text first, then hand the bytes to the
 * family's reader or checker. FamilyOf picks the family from the model name, and any model it does
 * not name is treated as Modbus.
 */
#include "iot-trace/frame_reading.h"

#include <fmt/format.h>

#include <array>
#include <numeric>
#include <span>

#include "adapter/lib/product/crc.h"
#include "adapter/lib/product/modbus_frame.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot_trace {
namespace {

using adapter::utils::Bytes;
namespace product = adapter::product;

// This bit is set in the function byte of a Modbus exception answer, so function 0x03 comes back
// as 0x83.
constexpr uint8_t kExceptionFlag = 0x80;
constexpr uint8_t kCurtainStart = 0x55;
constexpr uint8_t kCurtainRead = 0x01;
constexpr uint8_t kCurtainCommand = 0x03;
constexpr uint8_t kCurtainMoveTo = 0x04;
// The DL/T 645 layout after the preamble is 68, six address bytes, 68, control code, length byte,
// data, sum byte, 16; each data byte travels with 0x33 added, and the readers subtract it.
constexpr uint8_t kDltPreamble = 0xFE;
constexpr uint8_t kDltStart = 0x68;
constexpr uint8_t kDltEnd = 0x16;
constexpr uint8_t kDltOffset = 0x33;
constexpr uint8_t kDltErrorAnswer = 0x40;  // bit of the control code
constexpr size_t kDltAddressLength = 6;
constexpr size_t kDltHeadLength = 10;  // start, address, start, control, length

// Modbus exception codes and their meaning in the Modbus application protocol.
std::string_view ModbusExceptionText(uint8_t code) {
  switch (code) {
    case 0x01:
      return "illegal function";
    case 0x02:
      return "illegal data address";
    case 0x03:
      return "illegal data value";
    case 0x04:
      return "server device failure";
    case 0x05:
      return "acknowledge";
    case 0x06:
      return "server device busy";
    case 0x08:
      return "memory parity error";
    case 0x0A:
      return "gateway path unavailable";
    case 0x0B:
      return "gateway target device failed to respond";
    default:
      return "code not defined by Modbus";
  }
}

// The bits of a DL/T 645-2007 error answer's error byte.
std::string DltErrorText(uint8_t error) {
  // Bit n of the error byte selects entry n, and bit 7 has no entry: 0x03 gives "other error, no
  // data requested", while 0 or 0x80 alone gives "no error bit set".
  static constexpr std::array<std::string_view, 7> kBits{"other error",
                                                         "no data requested",
                                                         "password wrong or not authorised",
                                                         "baud rate cannot change",
                                                         "too many annual time zones",
                                                         "too many daily periods",
                                                         "too many tariffs"};
  std::string text;
  for (size_t bit = 0; bit < kBits.size(); ++bit) {
    if (!(error & (1u << bit))) continue;
    if (!text.empty()) text += ", ";
    text += kBits[bit];
  }
  return text.empty() ? "no error bit set" : text;
}

std::string_view ModbusFunctionText(uint8_t function) {
  switch (function) {
    case product::kReadCoils:
      return "read coils";
    case product::kReadHoldingRegisters:
      return "read holding registers";
    case product::kReadInputRegisters:
      return "read input registers";
    case product::kWriteSingleCoil:
      return "write coil";
    case product::kWriteSingleRegister:
      return "write register";
    default:
      return {};
  }
}

uint16_t BigEndian(const Bytes& bytes, size_t offset) {
  // High byte first: 0x00 0x07 gives 7; the caller must keep offset + 1 in range.
  return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// CRC-16/MODBUS of all bytes but the last two against those two, low byte first.
bool CrcHolds(const Bytes& bytes) {
  if (bytes.size() < 3) return false;
  const uint16_t crc = product::crc16(std::span(bytes.data(), bytes.size() - 2));
  // Trailing bytes 0x84 0x0A carry 0x0A84.
  return crc == (bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
}

std::string CrcMismatch(const Bytes& bytes) {
  const uint16_t crc = product::crc16(std::span(bytes.data(), bytes.size() - 2));
  const uint16_t carried = static_cast<uint16_t>(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
  return fmt::format("checksum: CRC of the frame is {:04x}, it carries {:04x}", crc, carried);
}

Request ReadModbus(const Bytes& bytes) {
  Request request;
  request.family = Family::modbus;
  // The frame is too short to carry an address and a function, so only its length is reported.
  if (bytes.size() < 2) {
    request.text = fmt::format("frame of {} bytes", bytes.size());
    return request;
  }
  // Address and function are kept even for a bad frame, so an answer can still be checked against
  // them.
  request.address = bytes[0];
  request.function = bytes[1];
  // A Modbus query here is exactly eight bytes: address, function, register, count or value, and
  // the CRC.
  if (bytes.size() != 8 || !CrcHolds(bytes)) {
    request.text = bytes.size() != 8 ? fmt::format("frame of {} bytes", bytes.size()) : "frame with a wrong CRC";
    return request;
  }
  request.readable = true;
  request.reg = BigEndian(bytes, 2);
  request.count = BigEndian(bytes, 4);
  const std::string_view name = ModbusFunctionText(bytes[1]);
  request.write = bytes[1] == product::kWriteSingleCoil || bytes[1] == product::kWriteSingleRegister;
  if (name.empty()) {
    request.text = fmt::format("function 0x{:02x} 0x{:04x} 0x{:04x}", bytes[1], *request.reg, *request.count);
  } else if (request.write) {
    request.text = fmt::format("{} 0x{:04x} = 0x{:04x}", name, *request.reg, *request.count);
  } else {
    request.text = fmt::format("{} 0x{:04x} x{}", name, *request.reg, *request.count);
  }
  return request;
}

std::string CurtainDataName(uint8_t dataAddress) {
  switch (dataAddress) {
    case 0x02:
      return "position";
    case 0x05:
      return "run state";
    default:
      return fmt::format("data 0x{:02x}", dataAddress);
  }
}

std::string CurtainCommandText(const Bytes& bytes) {
  switch (bytes[4]) {
    case 0x01:
      return "command open";
    case 0x02:
      return "command close";
    case 0x03:
      return "command stop";
    case kCurtainMoveTo:
      // The target percentage in byte 5 is shown only for frames of eight bytes or more.
      return bytes.size() > 7 ? fmt::format("command move to {} %", bytes[5]) : "command move to";
    default:
      return fmt::format("command 0x{:02x}", bytes[4]);
  }
}

Request ReadCurtain(const Bytes& bytes) {
  Request request;
  request.family = Family::curtain;
  // A curtain frame is seven bytes at least: start byte, two address bytes, function, one data
  // byte and the CRC.
  if (bytes.size() < 7 || bytes[0] != kCurtainStart) {
    request.text = fmt::format("not a curtain frame ({} bytes)", bytes.size());
    return request;
  }
  request.address = BigEndian(bytes, 1);
  request.function = bytes[3];
  if (!CrcHolds(bytes)) {
    request.text = "frame with a wrong CRC";
    return request;
  }
  request.readable = true;
  // A read must be exactly eight bytes, with the data address then the count; a seven-byte read
  // falls through to the plain function text.
  if (bytes[3] == kCurtainRead && bytes.size() == 8) {
    request.reg = bytes[4];
    request.count = bytes[5];
    request.text = "read " + CurtainDataName(bytes[4]);
  } else if (bytes[3] == kCurtainCommand) {
    request.write = true;
    // For commands, reg holds the command byte and count stays empty.
    request.reg = bytes[4];
    request.text = CurtainCommandText(bytes);
  } else {
    request.text = fmt::format("function 0x{:02x}", bytes[3]);
  }
  return request;
}

// The serial number digits of a meter address (BCD, least significant byte first).
std::string MeterDigits(std::span<const uint8_t> address) {
  std::string digits;
  // Bytes are read last to first, two hex digits each, so 78 56 34 12 00 00 gives 000012345678.
  for (auto it = address.rbegin(); it != address.rend(); ++it) digits += fmt::format("{:02x}", *it);
  return digits;
}

// The frame from its first start byte on, without the wake-up preamble.
std::span<const uint8_t> DltFrame(const Bytes& bytes) {
  size_t start = 0;
  while (start < bytes.size() && bytes[start] == kDltPreamble) ++start;
  return std::span(bytes).subspan(start);
}

uint8_t DltSum(std::span<const uint8_t> frame) {
  // Sums every byte from the first 68 up to, but not including, the sum and end bytes, modulo 256;
  // it needs at least two bytes, which the shape check ensures.
  return static_cast<uint8_t>(std::accumulate(frame.begin(), frame.end() - 2, 0u));
}

// Malformed when the frame lacks the start bytes, the length or the end byte.
std::optional<std::string> DltShapeFault(std::span<const uint8_t> frame) {
  // The checks run in this order so that later indexing stays in range: first the end byte, then
  // the two 68s at 0 and 7 with room for head and trailer, then the length byte at 9.
  if (frame.empty() || frame.back() != kDltEnd) return "no end byte 16";
  if (frame.size() < kDltHeadLength + 2 || frame[0] != kDltStart || frame[7] != kDltStart) return "no start bytes 68";
  // Ten head bytes, then the data, the sum and the end byte: a length byte of 4 needs 16 bytes.
  if (frame.size() != kDltHeadLength + frame[9] + 2) {
    return fmt::format("length byte {} for {} data bytes", frame[9], frame.size() - kDltHeadLength - 2);
  }
  return std::nullopt;
}

Request ReadDlt645(const Bytes& bytes) {
  Request request;
  request.family = Family::dlt645;
  const auto frame = DltFrame(bytes);
  if (const auto fault = DltShapeFault(frame)) {
    request.text = "not a DL/T 645 frame: " + *fault;
    return request;
  }
  // Meter and control code are set before the sum check, so an answer can still be matched to a
  // query whose sum is wrong.
  request.meter = MeterDigits(frame.subspan(1, kDltAddressLength));
  request.function = frame[8];
  if (DltSum(frame) != frame[frame.size() - 2]) {
    request.text = "frame with a wrong sum";
    return request;
  }
  request.readable = true;
  const auto data = frame.subspan(kDltHeadLength, frame[9]);
  if (data.size() >= 4) {
    uint32_t identifier = 0;
    // The first four data bytes, each less 0x33, form the identifier least significant first: 33
    // 34 34 35 gives 02010100.
    for (size_t i = 4; i-- > 0;) identifier = identifier << 8 | static_cast<uint8_t>(data[i] - kDltOffset);
    request.reg = identifier;
  }
  const std::string what =
      request.reg ? fmt::format("data {:08x}{}", *request.reg, *request.reg == 0 ? " (active energy total)" : "")
                  : "data";
  request.text = fmt::format("{} {} of meter {}", frame[8] == 0x11 ? "read" : fmt::format("code 0x{:02x}", frame[8]),
                             what, request.meter);
  return request;
}

std::optional<Fault> ModbusFault(const Request& request, const Bytes& bytes) {
  // Five bytes is the shortest Modbus answer: address, function, one byte, and two CRC bytes.
  if (bytes.size() < 5) return Fault{"malformed", fmt::format("short answer: {} bytes", bytes.size())};
  // An exception answer is recognised before the address and CRC are checked, so its code is
  // reported even when those do not match.
  if (request.function && bytes[1] == (*request.function | kExceptionFlag)) {
    return Fault{"exception", fmt::format("exception code 0x{:02x}: {}", bytes[2], ModbusExceptionText(bytes[2]))};
  }
  if (request.address && bytes[0] != *request.address) {
    return Fault{"address", fmt::format("answer from address {}, the query was for {}", bytes[0], *request.address)};
  }
  if (!CrcHolds(bytes)) return Fault{"checksum", CrcMismatch(bytes)};
  // A function that is neither the one asked nor its exception form is reported last, only once
  // the CRC holds.
  if (request.function && bytes[1] != *request.function) {
    return Fault{"malformed",
                 fmt::format("answer to function 0x{:02x}, the query was 0x{:02x}", bytes[1], *request.function)};
  }
  return std::nullopt;
}

std::optional<Fault> CurtainFault(const Request& request, const Bytes& bytes) {
  if (bytes.size() < 8) return Fault{"malformed", fmt::format("short answer: {} bytes", bytes.size())};
  if (request.address && BigEndian(bytes, 1) != *request.address) {
    return Fault{"address",
                 fmt::format("answer from address {}, the query was for {}", BigEndian(bytes, 1), *request.address)};
  }
  if (!CrcHolds(bytes)) return Fault{"checksum", CrcMismatch(bytes)};
  if (bytes[3] != kCurtainRead) {
    return Fault{"exception", fmt::format("function 0x{:02x} in the answer, a read answers 0x01", bytes[3])};
  }
  return std::nullopt;
}

std::optional<Fault> DltFault(const Request& request, const Bytes& bytes) {
  const auto frame = DltFrame(bytes);
  if (const auto fault = DltShapeFault(frame)) return Fault{"malformed", *fault};
  const std::string meter = MeterDigits(frame.subspan(1, kDltAddressLength));
  // A request without meter digits matches any meter; this includes one whose frame failed the
  // shape check.
  if (!request.meter.empty() && meter != request.meter) {
    return Fault{"address", fmt::format("answer from meter {}, the query was for {}", meter, request.meter)};
  }
  if (const uint8_t sum = DltSum(frame); sum != frame[frame.size() - 2]) {
    return Fault{"checksum",
                 fmt::format("checksum: sum of the frame is {:02x}, it carries {:02x}", sum, frame[frame.size() - 2])};
  }
  // Bit 0x40 of the control code marks an error answer; its error byte is the first data byte less
  // 0x33, or 0 when there is no data.
  if (frame[8] & kDltErrorAnswer) {
    const uint8_t error = frame[9] > 0 ? static_cast<uint8_t>(frame[kDltHeadLength] - kDltOffset) : 0;
    return Fault{"exception",
                 fmt::format("error answer 0x{:02x}, error byte 0x{:02x}: {}", frame[8], error, DltErrorText(error))};
  }
  return std::nullopt;
}

}  // namespace

Family FamilyOf(std::string_view model) {
  // Only these two model names choose other families; every other model, known or not, is read as
  // Modbus.
  if (model == "DtSeries") return Family::curtain;
  if (model == "DDSU6606") return Family::dlt645;
  return Family::modbus;
}

Request ReadRequest(Family family, std::string_view frame) {
  Bytes bytes;
  // Text that is not hex yields a Request with only its family and text set, so readable stays
  // false.
  if (!adapter::utils::HexDecode(frame, bytes)) {
    Request request;
    request.family = family;
    request.text = "not hexadecimal text";
    return request;
  }
  switch (family) {
    case Family::curtain:
      return ReadCurtain(bytes);
    case Family::dlt645:
      return ReadDlt645(bytes);
    case Family::modbus:
      break;
  }
  return ReadModbus(bytes);
}

std::optional<Fault> AnswerFault(const Request& request, std::string_view answer) {
  Bytes bytes;
  if (!adapter::utils::HexDecode(answer, bytes)) return Fault{"malformed", "not hexadecimal text"};
  switch (request.family) {
    case Family::curtain:
      return CurtainFault(request, bytes);
    case Family::dlt645:
      return DltFault(request, bytes);
    case Family::modbus:
      break;
  }
  return ModbusFault(request, bytes);
}

}  // namespace iot_trace
