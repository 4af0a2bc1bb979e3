// A compact JSON writer producing the platform's wire form: no blanks, keys in
// the order written, "<", ">", "&", U+2028 and U+2029 escaped, shortest
// round-trip floats without exponent in the usual range.
// Kept on purpose: docs/compatibility.md#json-bodies
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/system/utils/error.h"

namespace adapter::utils {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();

  // The key of the next member of the open object.
  void Key(std::string_view name);

  void String(std::string_view text);
  void Int(int64_t number);
  void Uint(uint64_t number);
  // NaN and infinities cannot be written: they record an encoding error.
  void Float(double number);
  void Bool(bool value);
  void Null();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // The first encoding error, if any.
  const Error& error() const { return error_; }

 private:
  void beforeValue();

  std::string out_;
  // One entry per open object or array: whether a value was written in it.
  std::vector<bool> hasMembers_;
  bool afterKey_ = false;
  Error error_;
};

// Appends `text` as a JSON string literal, quotes included. Bytes that are not
// valid UTF-8 are written as \ufffd.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as exactly `number`, in plain
// decimal unless its magnitude is below 1e-6 or at least 1e21. `number` must
// be finite.
void AppendJsonFloat(std::string& out, double number);

}  // namespace adapter::utils
