/*
 * Each call to next gives one whole server-sent event. The first carries the clock, the broker
 * state and the first rows; later calls carry further rows, and once done_ is set next returns
 * empty.
 */
#include "iot-trace/greeting.h"

#include <utility>

#include "iot-trace/json_text.h"

namespace iot_trace {

BuildingGreeting::BuildingGreeting(const Building& building, Building::Json broker, int64_t now)
    : building_(building), broker_(std::move(broker)), now_(now) {}

std::string BuildingGreeting::next() {
  if (done_) return "";
  const Building::Json rows = building_.rowsAfter(after_, kRowsPerPart);
  done_ = !after_ || !building_.hasRowAfter(*after_);
  // The JSON holds no line break: each part is an event of one data line.
  std::string event;
  if (std::exchange(first_, false)) {
    std::string head = JsonText(Building::Json{{"now", now_}, {"broker", broker_}});
    // The head's closing brace becomes a comma, so rows and more land in the same object:
    // {"now":1,"broker":{}, then "rows":[...],"more":false}.
    head.back() = ',';
    event = "event: building\ndata: " + head;
  } else {
    event = "event: building-rows\ndata: {";
  }
  event += "\"rows\":";
  event += JsonText(rows);
  event += done_ ? ",\"more\":false}\n\n" : ",\"more\":true}\n\n";
  return event;
}

}  // namespace iot_trace
