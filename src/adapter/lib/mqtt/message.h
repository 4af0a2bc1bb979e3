// The unit of the publish queue, and of the hello and will messages.
#pragma once

#include <string>

namespace adapter::mqtt {

struct Message {
  std::string Topic;
  std::string Body;
  bool Retained = false;
};

// Printable form used in log lines ("%v").
std::string ToString(const Message& message);

}  // namespace adapter::mqtt
