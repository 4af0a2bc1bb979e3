/*
 * Fills the secret from the first source that is given, in a fixed order: the file named by the
 * option, then the value variable, then the file variable. A file that cannot be read returns an
 * error naming only its path.
 */
#include "gateway-sim/secrets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gateway_sim {
namespace {

adapter::Error ReadSecretFile(const std::string& path, std::string& secret) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return adapter::Error("cannot read secret file " + path);
  std::stringstream text;
  text << file.rdbuf();
  secret = text.str();
  // Dropping '\n' and then '\r' removes one trailing line break written either as LF or as CRLF.
  if (!secret.empty() && secret.back() == '\n') secret.pop_back();
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  return {};
}

}  // namespace

adapter::Error LoadSecret(const std::string& fileOption, const char* valueVariable, const char* fileVariable,
                          std::string& secret) {
  secret.clear();
  if (!fileOption.empty()) return ReadSecretFile(fileOption, secret);
  if (const char* value = std::getenv(valueVariable); value && *value) {
    secret = value;
    return {};
  }
  if (const char* path = std::getenv(fileVariable); path && *path) return ReadSecretFile(path, secret);
  return {};
}

}  // namespace gateway_sim
