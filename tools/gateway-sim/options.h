// Command line of the simulator.
#pragma once

#include <string>
#include <vector>

#include "gateway-sim/fleet.h"

namespace gateway_sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8883;
  std::string user = "web";
  std::string passwordFile;
  std::string signKeyFile;
  std::string buildingFile;
  std::optional<FleetSize> fleet;
  std::string fleetType;
  int delayMs = 0;
  double drop = 0;
  double corrupt = 0;
  int summaryEvery = 10;  // seconds; 0: only the final summary
  int duration = 0;       // seconds; 0: until SIGINT or SIGTERM
  bool quiet = false;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is usable
};

// Takes the arguments after the program name; "--name value" and
// "--name=value" both work.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace gateway_sim
