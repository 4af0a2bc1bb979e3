/*
 * Turns received bodies into JSON objects and supplies the error texts and non-template member
 * reads that ObjectReader uses. A body is passed through the repair step, parsed, and refused
 * unless it is an object, with parse exceptions turned into Error values. Key lookup prefers an
 * exact key and falls back to an ASCII case-insensitive one.
 */
#include "adapter/lib/orvex/json_decode.h"

#include "adapter/lib/system/utils/json_repair.h"
#include "adapter/lib/system/utils/json_writer.h"

namespace adapter::orvex::json {

namespace {

// Only ASCII A-Z are folded, so "ID" matches "id" but any other byte must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The library prefixes its texts with "[json.exception.<kind>.<id>] ".
std::string withoutLibraryTag(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    // Everything up to and including the first "] " is dropped, so
    // "[json.exception.parse_error.101] syntax error" leaves "syntax error"; a text without that
    // mark is kept whole.
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

Error ParseObject(std::string_view body, std::string_view recordName, Json& out) {
  const std::optional<std::string> repaired = utils::RepairJsonText(body);
  const std::string_view text = repaired ? std::string_view(*repaired) : body;
  try {
    out = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Error("json: " + withoutLibraryTag(e.what()));
  }
  // A valid body that is not an object, such as 5, fails as "json: cannot unmarshal number 5 into
  // value of type TTMsg".
  if (!out.is_object()) {
    return Error("json: cannot unmarshal " + DescribeValue(out) + " into value of type " + std::string(recordName));
  }
  return {};
}

std::string DescribeValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
      return "number " + std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return "number " + std::to_string(value.get<uint64_t>());
    // Floats are printed through JsonWriter, so the error shows the number as the writer would
    // write it.
    case Json::value_t::number_float: {
      utils::JsonWriter writer;
      writer.Float(value.get<double>());
      return "number " + writer.str();
    }
    default:
      return "value";
  }
}

std::string TypeError(const Json& value, std::string_view path, std::string_view typeName) {
  return "json: cannot unmarshal " + DescribeValue(value) + " into field " + std::string(path) + " of type " +
         std::string(typeName);
}

const Json* ObjectReader::find(std::string_view key) const {
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  // Every member is scanned and later matches overwrite earlier ones, so the last repeated key
  // wins and an exact key beats any folded one wherever it sits.
  for (const auto& [name, value] : object_.items()) {
    if (name == key) {
      exact = &value;
    } else if (equalFold(name, key)) {
      folded = &value;
    }
  }
  return exact != nullptr ? exact : folded;
}

void ObjectReader::decode(const Json& value, const std::string& path, bool& member) {
  if (!value.is_boolean()) return fail(TypeError(value, path, "bool"));
  member = value.get<bool>();
}

void ObjectReader::decode(const Json& value, const std::string& path, double& member) {
  if (!value.is_number()) return fail(TypeError(value, path, "float64"));
  member = value.get<double>();
}

void ObjectReader::decode(const Json& value, const std::string& path, std::string& member) {
  if (!value.is_string()) return fail(TypeError(value, path, "string"));
  member = value.get_ref<const std::string&>();
}

}  // namespace adapter::orvex::json
