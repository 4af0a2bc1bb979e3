// Reading received JSON bodies into records: keys match members without regard
// to case (an exact match wins), unknown keys are ignored, null leaves a member
// as it is, and a value of the wrong type or outside the member's width fails
// the whole body.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter/lib/system/utils/error.h"

namespace adapter::orvex::json {

// The members of a received object as they came, in order, a repeated key as
// another member: among keys differing only in case the last one wins. A
// member is added at the end without looking for its key first, so a body of
// many keys costs time in proportion to its size, not to the square of its
// keys.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct MemberList : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>::ordered_map;

  // The parser adds every member through this.
  T& operator[](const Key& key) {
    this->emplace_back(key, T{});
    return this->back().second;
  }
};

using Json = nlohmann::basic_json<MemberList>;

// Parses a whole body that must be one JSON object. Never throws.
Error ParseObject(std::string_view body, std::string_view recordName, Json& out);

// How a JSON value is named in error texts ("number 1.5", "string", ...).
std::string DescribeValue(const Json& value);

std::string TypeError(const Json& value, std::string_view path, std::string_view typeName);

template <class T>
struct TypeName;
template <>
struct TypeName<uint8_t> {
  static constexpr std::string_view value = "uint8";
};
template <>
struct TypeName<uint16_t> {
  static constexpr std::string_view value = "uint16";
};
template <>
struct TypeName<uint32_t> {
  static constexpr std::string_view value = "uint32";
};
template <>
struct TypeName<uint64_t> {
  static constexpr std::string_view value = "uint64";
};
template <>
struct TypeName<int32_t> {
  static constexpr std::string_view value = "int32";
};
template <>
struct TypeName<int64_t> {
  static constexpr std::string_view value = "int64";
};

// Reads the members of one JSON object. The first failure is kept; later reads
// are skipped once a failure is recorded.
class ObjectReader {
 public:
  // `path` names the object in error texts ("" for the body itself).
  ObjectReader(const Json& object, std::string path, std::string* error)
      : object_(object), path_(std::move(path)), error_(error) {}

  bool failed() const { return !error_->empty(); }

  // The value under `key`: the last exact key if present, else the last key equal
  // to it without regard to case; nullptr when there is none.
  const Json* find(std::string_view key) const;

  // Scalars, texts and their optional forms; null keeps the member as it is.
  template <class T>
  void read(std::string_view key, T& member) {
    if (failed()) return;
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return;
    decode(*value, childPath(key), member);
  }

  // A nested object decoded by `fields(ObjectReader&, T&)`, optional or not.
  template <class T, class Fields>
  void readObject(std::string_view key, T& member, Fields fields) {
    if (failed()) return;
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return;
    decodeObject(*value, childPath(key), member, fields);
  }

  // A list of nested objects; null or missing leaves the list empty.
  template <class T, class Fields>
  void readList(std::string_view key, std::vector<T>& member, Fields fields) {
    if (failed()) return;
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return;
    std::string path = childPath(key);
    if (!value->is_array()) return fail(TypeError(*value, path, "array"));
    member.clear();
    member.reserve(value->size());
    for (const Json& element : *value) {
      T item{};
      if (!element.is_null()) decodeObject(element, path, item, fields);
      if (failed()) return;
      member.push_back(std::move(item));
    }
  }

  // A map from text to an integer; null or missing leaves it as it is.
  template <class T>
  void readMap(std::string_view key, std::optional<std::map<std::string, T>>& member) {
    if (failed()) return;
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return;
    std::string path = childPath(key);
    if (!value->is_object()) return fail(TypeError(*value, path, "map[string]" + std::string(TypeName<T>::value)));
    std::map<std::string, T> entries;
    for (const auto& [name, element] : value->items()) {
      T item{};
      if (!element.is_null()) decode(element, path, item);
      if (failed()) return;
      entries[name] = item;
    }
    member = std::move(entries);
  }

 private:
  std::string childPath(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void fail(std::string text) {
    if (!failed()) *error_ = std::move(text);
  }

  template <class T, class Fields>
  void decodeObject(const Json& value, const std::string& path, T& member, Fields fields) {
    if (!value.is_object()) return fail(TypeError(value, path, "object"));
    if constexpr (requires { member.has_value(); }) {
      typename T::value_type item{};
      ObjectReader nested(value, path, error_);
      fields(nested, item);
      if (!failed()) member = std::move(item);
    } else {
      ObjectReader nested(value, path, error_);
      fields(nested, member);
    }
  }

  template <class T>
  void decode(const Json& value, const std::string& path, std::optional<T>& member) {
    T item{};
    decode(value, path, item);
    if (!failed()) member = item;
  }
  void decode(const Json& value, const std::string& path, bool& member);
  void decode(const Json& value, const std::string& path, double& member);
  void decode(const Json& value, const std::string& path, std::string& member);

  // Integers must be whole JSON numbers within the member's width.
  template <std::integral T>
  void decode(const Json& value, const std::string& path, T& member) {
    if (value.is_number_unsigned()) {
      uint64_t number = value.get<uint64_t>();
      if (number <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        member = static_cast<T>(number);
        return;
      }
    } else if (value.is_number_integer()) {
      int64_t number = value.get<int64_t>();
      if (std::is_signed_v<T> && number >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
          number <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
        member = static_cast<T>(number);
        return;
      }
    }
    fail(TypeError(value, path, TypeName<T>::value));
  }

  const Json& object_;
  std::string path_;
  std::string* error_;
};

// Decodes a whole body into a fresh record with `fields`, and hands it over
// only when everything decoded. Never throws.
template <class T, class Fields>
Error DecodeBody(std::string_view body, std::string_view recordName, T& record, Fields fields) {
  try {
    Json object;
    if (Error error = ParseObject(body, recordName, object)) return error;
    std::string failure;
    T fresh{};
    ObjectReader reader(object, "", &failure);
    fields(reader, fresh);
    if (!failure.empty()) return Error(std::move(failure));
    record = std::move(fresh);
    return {};
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

}  // namespace adapter::orvex::json
