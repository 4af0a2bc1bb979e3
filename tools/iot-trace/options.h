// The command line of iot-trace: a command (watch or decode) and its options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/http/listen_address.h"

namespace iot_trace {

struct SavedConfig {
  std::string gateway;
  std::string file;
};

struct Options {
  enum class Command { watch, serve, decode, help } command = Command::help;
  // watch and serve
  std::string unixSocket;
  std::vector<std::string> gateways;  // filter; empty: all
  std::optional<uint16_t> id;         // filter
  std::vector<SavedConfig> configs;
  int summaryEvery = 0;  // seconds; 0: only at the end
  // serve
  adapter::http::ListenAddress listen{"127.0.0.1", 8080, ""};
  // decode
  std::optional<uint16_t> vendor;
  std::optional<uint16_t> product;
  std::string uri;  // empty: from the frame's address
  std::string frame;
  std::string answer;
  // both
  bool json = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is usable
};

// The arguments after the program name; "--name value" and "--name=value".
ParsedOptions ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace iot_trace
