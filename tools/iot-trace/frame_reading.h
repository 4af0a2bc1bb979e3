// What a device frame says, read from its bytes alone: the question a query
// frame asks, and the fault an answer shows against its question. The three
// frame families on the field buses: Modbus RTU, the curtain motor's frames
// and DL/T 645.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace iot_trace {

enum class Family { modbus, curtain, dlt645 };

// The family of a driver's frames, from the driver's model name.
Family FamilyOf(std::string_view model);

struct Request {
  Family family = Family::modbus;
  bool readable = false;            // the frame has the family's shape and check bytes
  bool write = false;               // a command, not a question
  std::optional<uint32_t> address;  // bus address (Modbus, curtain)
  std::string meter;                // DL/T 645: the meter address as its serial number digits
  std::optional<uint8_t> function;  // function or control code
  std::optional<uint32_t> reg;      // register, coil, data address or data identifier
  std::optional<uint16_t> count;    // registers or coils asked, or the value written
  std::string text;                 // "read input registers 0x0007 x1"
};

Request ReadRequest(Family family, std::string_view frame);

// Why `answer` cannot be the answer to `request`: a checksum, an exception or
// error answer (with the code's text), another device's address, a shape the
// family does not have. Empty when the frame shows none of these.
struct Fault {
  std::string kind;  // "checksum", "exception", "address", "malformed"
  std::string text;
};
std::optional<Fault> AnswerFault(const Request& request, std::string_view answer);

}  // namespace iot_trace
