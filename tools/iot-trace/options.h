// The command line of iot-trace: a command and its options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace iot_trace {

struct Options {
  enum class Command { decode, help } command = Command::help;
  std::optional<uint16_t> vendor;
  std::optional<uint16_t> product;
  std::string uri;  // empty: from the frame's address
  std::string frame;
  std::string answer;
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
