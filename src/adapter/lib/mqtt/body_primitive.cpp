#include "adapter/lib/mqtt/body_primitive.h"

#include <nlohmann/json.hpp>

namespace adapter::mqtt {

std::pair<std::string, Error> primitiveFromBody(std::string_view body) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& failure) {
    return {std::string(), Error(failure.what())};
  }
  if (!document.is_object()) return {std::string(), Error()};
  auto member = document.find(kPrimitiveKey);
  if (member == document.end() || !member->is_string()) return {std::string(), Error()};
  return {member->get<std::string>(), Error()};
}

}  // namespace adapter::mqtt
