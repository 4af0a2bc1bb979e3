#include "iot/device/handlers.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/protocol/envelope.h"

namespace iot::device {

namespace log = adapter::log;
namespace records = adapter::orvex;
namespace protocol = adapter::protocol;

namespace {

// Decodes the whole body into `record`; logs a failure (the same text for
// every handler).
bool Decode(records::IMessage& record, const std::string& body) {
  if (record.Unpack(body)) {
    log::Warnf("get dev ctrl msg failed from msg:%s", body);
    return false;
  }
  return true;
}

}  // namespace

adapter::RetCode devCtrlMsgProcess(dcb& block, const std::string& body) {
  records::IOTCtrl command;
  if (!Decode(command, body)) return adapter::kRetFailed;
  return block.processDeviceInputMsg(command.SubID.ID, &command, adapter::product::kMsgTypeCtrl);
}

adapter::RetCode devReportTTMsgProcess(dcb& block, const std::string& body) {
  records::TTMsg answer;
  if (!Decode(answer, body)) return adapter::kRetFailed;
  if (auto error = block.deliverAnswer(answer)) {
    log::Warnf("can not find res index:%d of dev:%s, err:%s", answer.ResIndex, block.id(), error.text());
    return adapter::kRetFailed;
  }
  return adapter::kRetOK;
}

adapter::RetCode devReportRFConfigProcess(dcb& block, const std::string& body) {
  records::IOTConfigList list;
  if (!Decode(list, body)) return adapter::kRetFailed;
  return block.applyConfig(list);
}

const std::map<std::string, msgHandler, std::less<>>& inputHandlers() {
  static const std::map<std::string, msgHandler, std::less<>> table = {
      {std::string(protocol::kPrimitiveIotCtrl), devCtrlMsgProcess},
  };
  return table;
}

const std::map<std::string, msgHandler, std::less<>>& outputHandlers() {
  static const std::map<std::string, msgHandler, std::less<>> table = {
      {std::string(protocol::kPrimitiveTTMsg), devReportTTMsgProcess},
      {std::string(protocol::kPrimitiveIotCfg), devReportRFConfigProcess},
  };
  return table;
}

}  // namespace iot::device
