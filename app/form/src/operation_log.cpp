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

std::vector<std::string> logMessages(std::string_view text) {
    constexpr std::string_view kArrow = "] >>>> ";
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find("\r\n", from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (line.starts_with('[') && line.find(kArrow) == 9)
            line.remove_prefix(9 + kArrow.size());
        lines.emplace_back(line);
        from = end + 2;
    }
    return lines;
}

void OperationLog::appendLog(std::string_view message) const {
    form_.appendText(ctl::编辑框_运行日志, formatLogLine(clock_.localNow(), message));
}

}  // namespace velmora::form
