#pragma once

// The deployment file velmora.ini as the program, the plug-in and the updater
// read it: UTF-8 (a BOM is skipped), "[section]" and "key = value" lines,
// ";" or "#" comments, one pair of quotes around a value removed. Section
// and key names are kept in lower case; the last of repeated keys wins.
// Bytes that are not UTF-8 become U+FFFD in names, values and problem lines
// alike, so that nothing the log shows is broken text.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct ConfigValue {
    std::string value;  // valid UTF-8
    int line = 0;       // 1-based, for the log
};

using ConfigSections = std::map<std::string, std::map<std::string, ConfigValue>>;

// A line that is neither blank, comment, section nor key: its number and text.
struct ConfigLineProblem {
    int line = 0;
    std::string text;
};

ConfigSections parseConfigText(std::string_view utf8,
                               std::vector<ConfigLineProblem>* problems = nullptr);

// A comma-separated value, each item trimmed, empty items left out.
std::vector<std::string> splitConfigList(std::string_view text);

}  // namespace velmora
