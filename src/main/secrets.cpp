/*
 * Takes a secret from the environment first, then from the file named by NAME_FILE. An empty value
 * in either variable counts as not set.
 */
#include "main/secrets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace iot::main {

Secret ReadSecret(const std::string& name) {
  if (const char* value = std::getenv(name.c_str()); value && *value) return {std::string(value), {}};
  const std::string fileSetting = name + "_FILE";
  const char* path = std::getenv(fileSetting.c_str());
  if (!path || !*path) return {std::nullopt, name + " (or " + fileSetting + ") is not set"};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, fileSetting + ": cannot read " + path};
  std::stringstream content;
  content << file.rdbuf();
  std::string value = content.str();
  // Removes "\n", then "\r", so "key\r\n" becomes "key". Only one line break is removed.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  // A file holding only a line break is refused like an empty one.
  if (value.empty()) return {std::nullopt, fileSetting + ": " + path + " is empty"};
  return {value, {}};
}

}  // namespace iot::main
