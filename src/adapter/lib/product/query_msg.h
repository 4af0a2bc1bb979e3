// One poll or status query: the frame text and the driver's tag for it.
#pragma once

#include <memory>
#include <string>

namespace adapter::product {

// A driver's tag of a query. Each driver package makes its own tag types from
// Tag<> so an answer can only be decoded with a tag of the driver that made it.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string String() const = 0;
};

template <class Value, class Kind>
class Tag final : public Extension {
 public:
  explicit Tag(Value value) : value(value) {}
  std::string String() const override { return std::to_string(value); }
  const Value value;
};

// The one instance of the tag `T` holding `value`: tags never change, and every
// sub-device of a model asks the same registers, so all share it.
template <class T, auto value>
std::shared_ptr<const Extension> SharedTag() {
  static const std::shared_ptr<const Extension> tag = std::make_shared<const T>(value);
  return tag;
}

struct QueryMsg {
  std::string Msg;                          // the complete frame as hexadecimal text
  std::shared_ptr<const Extension> Extend;  // may be empty
};

// The tag of `query` when it is of type T; nullptr for no query, no tag or a
// tag of another type.
template <class T>
const T* ExtendAs(const QueryMsg* query) {
  return query ? dynamic_cast<const T*>(query->Extend.get()) : nullptr;
}

// Printable form used in log lines ("%v").
std::string ToString(const QueryMsg& query);

}  // namespace adapter::product
