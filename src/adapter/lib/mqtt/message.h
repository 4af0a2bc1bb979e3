// The unit of the publish queue, and of the hello and will messages; and a
// message as the broker delivered it.
#pragma once

#include <string>
#include <string_view>

namespace adapter::mqtt {

struct Message {
  std::string Topic;
  std::string Body;
  bool Retained = false;
};

// Printable form used in log lines ("%v").
// Kept on purpose: docs/compatibility.md#log-lines
std::string ToString(const Message& message);

struct InboundMessage {
  std::string topic;
  std::string body;
  int qos = 0;
  bool retained = false;
};

// A received message as the connection read it, valid while its callback runs:
// a receiver sees its size before anything is copied, and copies what it keeps.
struct InboundView {
  std::string_view topic;
  std::string_view body;
  int qos = 0;
  bool retained = false;

  InboundMessage copy() const { return InboundMessage{std::string(topic), std::string(body), qos, retained}; }
};

}  // namespace adapter::mqtt
