#include "iot-trace/decode.h"

#include <fmt/format.h>

#include <chrono>

namespace iot_trace {
namespace {

// The id a decoded answer is reported under; offline there is no gateway's list.
constexpr uint16_t kOfflineId = 1;

// The device address the frame is sent to, as the configuration would give it.
std::string UriOfFrame(Family family, const std::string& frame) {
  const Request request = ReadRequest(family, frame);
  if (family == Family::dlt645) return request.meter.empty() ? "" : "modbus://1?sn=" + request.meter;
  return request.address ? fmt::format("modbus://{}", *request.address) : "";
}

}  // namespace

Exchange Ask(const SubDevice* device, uint16_t id, const std::string& frame) {
  Exchange exchange;
  exchange.id = id;
  exchange.frame = frame;
  if (device) exchange.model = device->model;
  exchange.request = ReadRequest(device ? device->family : Family::modbus, frame);
  return exchange;
}

void Answer(Exchange& exchange, const SubDevice* device, uint16_t answerId, const std::string& answer) {
  exchange.answer = answer;
  if (exchange.id && answerId != *exchange.id) exchange.answerId = answerId;
  // The adapter decodes with the driver of the sub-device the answer names.
  if (!device || !device->driver) {
    exchange.errorKind = kUnknownDevice;
    exchange.error = device ? fmt::format("#{} has no driver: {}", answerId, device->problem)
                            : fmt::format("#{} is not in the gateway's configuration", answerId);
    return;
  }
  const adapter::product::QueryMsg* query = FindQuery(*device, exchange.frame);
  const Decoded decoded = DecodeAnswer(*device, answerId, query, answer);
  exchange.driverSaid = decoded.driverSaid;
  exchange.decoded = decoded.ok;
  exchange.values = decoded.values;
  exchange.valuesText = decoded.text;
  // A decoded answer without values is a device's error answer the driver
  // still counts as an answer; say what the device meant.
  if (decoded.ok && decoded.values.size() > 0) return;
  if (const auto fault = AnswerFault(exchange.request, answer)) {
    exchange.errorKind = fault->kind;
    exchange.error = fault->text;
  } else if (decoded.ok) {
    return;
  } else if (!query) {
    exchange.errorKind = kUnknownQuery;
    exchange.error = fmt::format("the query is none of the {} driver's, so its answer cannot be read", device->model);
  } else {
    exchange.errorKind = kUndecoded;
    exchange.error = "the driver made nothing of the answer";
  }
}

OfflineResult DecodeOffline(const OfflinePair& pair) {
  OfflineResult result;
  adapter::orvex::IOTConfig config;
  config.ID = kOfflineId;
  config.VendorID = pair.vendor;
  config.ProductID = pair.product;
  config.URI = pair.uri;
  if (config.URI.empty()) {
    const auto probe = MakeSubDevice(config);
    if (probe->model.empty()) {
      result.error = probe->problem;
      return result;
    }
    config.URI = UriOfFrame(probe->family, pair.frame);
  }
  const auto device = MakeSubDevice(config);
  if (!device->driver) {
    result.error = device->problem;
    return result;
  }
  result.exchange = Ask(device.get(), kOfflineId, pair.frame);
  result.exchange.kind = Kind::decode;
  result.exchange.time = std::chrono::system_clock::now();
  if (!pair.answer.empty()) {
    Answer(result.exchange, device.get(), kOfflineId, pair.answer);
  } else if (!result.exchange.request.write && !FindQuery(*device, pair.frame)) {
    result.exchange.note = fmt::format("not a query the {} driver sends", device->model);
  }
  return result;
}

}  // namespace iot_trace
