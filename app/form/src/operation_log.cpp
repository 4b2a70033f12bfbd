#include "velmora/form/operation_log.h"

namespace velmora::form {

std::string formatLogLine(const LocalTime& time, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 20);
    line += '[';
    line += twoDigits(time.hour);
    line += ':';
    line += twoDigits(time.minute);
    line += ':';
    line += twoDigits(time.second);
    line += "] >>>> ";
    line += message;
    line += "\r\n";
    return line;
}

void OperationLog::appendLog(std::string_view message) const {
    form_.appendText(ctl::编辑框_运行日志, formatLogLine(clock_.localNow(), message));
}

}  // namespace velmora::form
