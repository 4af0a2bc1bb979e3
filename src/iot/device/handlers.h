// The handlers of received messages, chosen by topic direction and primitive.
#pragma once

#include <map>
#include <string>

#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"
#include "iot/device/dcb.h"

namespace iot::device {

using msgHandler = adapter::runtime::Task<adapter::RetCode> (*)(dcb& block, const std::string& body);

adapter::runtime::Task<adapter::RetCode> devCtrlMsgProcess(dcb& block, const std::string& body);
adapter::runtime::Task<adapter::RetCode> devReportTTMsgProcess(dcb& block, const std::string& body);
adapter::runtime::Task<adapter::RetCode> devReportRFConfigProcess(dcb& block, const std::string& body);

// Direction "input".
const std::map<std::string, msgHandler, std::less<>>& inputHandlers();
// Direction "output".
const std::map<std::string, msgHandler, std::less<>>& outputHandlers();

}  // namespace iot::device
