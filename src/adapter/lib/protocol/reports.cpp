/*
 * Packs the two unsigned reports, IOT status and device environment status, each into a topic
 * under the report prefix and a JSON object. The object holds the primitive key and then the
 * flattened fields of the orvex value. Both PackMQTTMsg methods set the primitive, write the topic
 * into the message, build the body with one JsonWriter and close it through one helper, which
 * turns a writer error into an empty body.
 */
#include "adapter/lib/protocol/reports.h"

#include "adapter/lib/orvex/json_encode.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::protocol {

namespace {

// For id "gw1" and primitive "IotStatus" this gives the report prefix followed by "gw1/IotStatus".
std::string reportTopic(const std::string& id, std::string_view primitive) {
  return std::string(topic::kReportPrefix) + id + "/" + std::string(primitive);
}

// Closes the object the caller opened; on a writer error it returns an empty string with that
// error.
std::pair<std::string, Error> finish(utils::JsonWriter& out) {
  out.EndObject();
  if (out.error()) return {std::string(), out.error()};
  return {out.take(), Error()};
}

}  // namespace

std::pair<std::string, Error> IOTStatus::PackMQTTMsg(const std::string& id, mqtt::Message& message) {
  Head.Primitive.Primitive = kPrimitiveIotStatus;
  message.Topic = reportTopic(id, kPrimitiveIotStatus);

  utils::JsonWriter out;
  out.BeginObject();
  WriteFields(out, Head);
  out.Key("online");
  out.Bool(Online);
  orvex::WriteFields(out, IOTStatus);
  return finish(out);
}

std::pair<std::string, Error> DevEnvStatus::PackMQTTMsg(const std::string& id, mqtt::Message& message) {
  Head.Primitive.Primitive = kPrimitiveEnvsReport;
  message.Topic = reportTopic(id, kPrimitiveEnvsReport);

  utils::JsonWriter out;
  out.BeginObject();
  WriteFields(out, Head);
  orvex::WriteFields(out, DevEnvStatus);
  return finish(out);
}

std::shared_ptr<IOTStatus> NewIOTStatus(bool online, const orvex::IOTStatus& status) {
  auto msg = std::make_shared<IOTStatus>();
  msg->Online = online;
  msg->IOTStatus = status;
  return msg;
}

std::shared_ptr<DevEnvStatus> NewDevEnvsStatus(std::optional<orvex::Readings> envs) {
  auto msg = std::make_shared<DevEnvStatus>();
  msg->Head.Primitive.Primitive = kPrimitiveEnvsReport;
  msg->DevEnvStatus.Envs = std::move(envs);
  return msg;
}

}  // namespace adapter::protocol
