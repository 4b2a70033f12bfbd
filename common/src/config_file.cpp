#include "velmora/common/config_file.h"

#include "velmora/common/gbk.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

ConfigSections parseConfigText(std::string_view text, std::vector<ConfigLineProblem>* problems) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const auto problem = [problems](int number, std::string_view line) {
        if (problems)
            problems->push_back({number, sanitizeUtf8(line)});
    };
    ConfigSections out;
    std::string section;
    bool inSection = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string_view::npos;
            if (inSection) {
                section = asciiLower(sanitizeUtf8(trim(line.substr(1, close - 1))));
                out[section];
            } else {
                problem(number, line);
            }
            continue;
        }
        const auto eq = line.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : trim(line.substr(0, eq));
        if (!inSection || key.empty()) {
            problem(number, line);
            continue;
        }
        std::string_view value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == value.back() &&
            (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        out[section][asciiLower(sanitizeUtf8(key))] = {sanitizeUtf8(value), number};
    }
    return out;
}

std::vector<std::string> splitConfigList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        if (!item.empty())
            out.emplace_back(item);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return out;
}

}  // namespace velmora
