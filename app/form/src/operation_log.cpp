#include "velmora/form/operation_log.h"

#include "velmora/common/files.h"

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

Bytes readSavedText(const std::filesystem::path& file, const OperationLog* log) {
    Bytes bytes;
    readFileBytes(file, bytes);
    const std::size_t zero = bytes.find('\0');
    if (zero == Bytes::npos)
        return bytes;
    const std::string name = file.filename().string();
    const std::filesystem::path copy =
        keepDamagedCopy(file, bytes, log != nullptr ? log->clock().localNow() : systemClock().localNow());
    if (log != nullptr) {
        log->appendLog(name + "在第" + std::to_string(zero + 1) + "字节处不是文本，只读取了之前的内容");
        log->appendLog(copy.empty() ? "无法保留原文件" + name + "，下次保存将覆盖其余内容"
                                    : "原文件已保留为" + copy.filename().string());
    }
    bytes.resize(zero);
    return bytes;
}

}  // namespace velmora::form
