// The unit of the publish queue, and of the hello and will messages; and a
// message as the broker delivered it.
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

struct InboundMessage {
  std::string topic;
  std::string body;
  int qos = 0;
  bool retained = false;
};

}  // namespace adapter::mqtt
