#include "velmora/common/ini.h"

#include <system_error>
#include <utility>

#include "velmora/common/files.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

constexpr std::string_view kStoredLineBreak = "><br><";

constexpr std::string_view kBlanks = " \t\v\f\r\n";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The line without its line end.
std::string_view content(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\n')
        raw.remove_suffix(1);
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    return raw;
}

std::string_view lineEnd(std::string_view raw) {
    return raw.substr(content(raw).size());
}

// Position of the last "]" that is a character of its own: in GBK the second
// byte of a Chinese character may have the same value.
std::size_t lastCloseBracket(std::string_view gbk) {
    std::size_t found = kNone;
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        if (c >= 0x81 && c <= 0xFE) {
            ++i;
        } else if (c == ']') {
            found = i;
        }
    }
    return found;
}

// Names as the file can hold them: a character GBK lacks is "?" on disk.
std::string lookupName(std::string_view name) {
    return gbkSanitize(trim(name));
}

std::string readBack(std::string_view gbkValue) {
    const std::string text = gbkToUtf8(gbkValue);
    std::string_view value = trim(text);
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
    }
    return truncateGbkBytes(value, kIniMaxValueBytes);
}

// The value as it goes on disk, chosen so that reading gives it back.
Bytes storedValue(std::string_view value) {
    value = value.substr(0, value.find_first_of("\r\n"));
    bool quote = false;
    if (!value.empty()) {
        const char first = value.front();
        const char last = value.back();
        quote = kBlanks.find(first) != std::string_view::npos ||
                kBlanks.find(last) != std::string_view::npos ||
                (value.size() >= 2 && first == last && (first == '"' || first == '\''));
    }
    if (!quote)
        return utf8ToGbk(value);
    Bytes quoted = "\"";
    quoted.append(utf8ToGbk(value)).append("\"");
    return quoted;
}

}  // namespace

IniFile::Line IniFile::classify(Bytes raw) {
    Line line;
    line.raw = std::move(raw);
    const std::string_view text = content(line.raw);
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return line;
    if (text[start] == '[') {
        const std::string_view inner = text.substr(start + 1);
        const std::size_t close = lastCloseBracket(inner);
        if (close != kNone) {
            line.kind = Kind::kSection;
            line.name = gbkToUtf8(trim(inner.substr(0, close)));
        }
        return line;
    }
    if (text[start] == ';')
        return line;
    // "=" (0x3D) never occurs inside a GBK character, so a byte search is safe.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return line;
    const std::string_view key = trim(text.substr(0, eq));
    if (key.empty())
        return line;
    line.kind = Kind::kKey;
    line.name = gbkToUtf8(key);
    line.valueAt = eq + 1;
    return line;
}

bool IniFile::load(const std::filesystem::path& path) {
    Bytes data;
    const bool read = readFileBytes(path, data);
    std::error_code ec;
    // An existing file we cannot read must not be replaced by a nearly empty one.
    path_ = read || !std::filesystem::exists(path, ec) ? path : std::filesystem::path();
    parse(read ? data : Bytes());
    return read;
}

void IniFile::parse(std::string_view gbkBytes) {
    lines_.clear();
    std::size_t at = 0;
    while (at < gbkBytes.size()) {
        const std::size_t nl = gbkBytes.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? gbkBytes.size() : nl + 1;
        lines_.push_back(classify(Bytes(gbkBytes.substr(at, end - at))));
        at = end;
    }
}

std::size_t IniFile::findSection(std::string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::kSection && equalsNoCase(lines_[i].name, name))
            return i;
    }
    return kNone;
}

std::size_t IniFile::findKey(std::size_t section, std::string_view key) const {
    for (std::size_t i = section + 1; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::kSection)
            break;
        if (lines_[i].kind == Kind::kKey && equalsNoCase(lines_[i].name, key))
            return i;
    }
    return kNone;
}

std::string IniFile::get(std::string_view section, std::string_view key) const {
    const std::string sectionName = lookupName(section);
    const std::string keyName = lookupName(key);
    if (sectionName.empty() || keyName.empty())
        return {};
    const std::size_t s = findSection(sectionName);
    if (s == kNone)
        return {};
    const std::size_t k = findKey(s, keyName);
    if (k == kNone)
        return {};
    const Line& line = lines_[k];
    const std::string_view text = content(line.raw);
    return readBack(text.substr(line.valueAt));
}

void IniFile::insertLine(std::size_t at, Line line) {
    // The line before may be the file's last one, written without a line end.
    if (at > 0) {
        Bytes& before = lines_[at - 1].raw;
        if (before.empty() || before.back() != '\n')
            before += before.ends_with('\r') ? "\n" : "\r\n";
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sectionName = lookupName(section);
    const std::string keyName = lookupName(key);
    if (sectionName.empty() || keyName.empty())
        return false;
    if (sectionName.find_first_of("\r\n") != std::string::npos ||
        keyName.find_first_of("\r\n=") != std::string::npos || keyName.front() == '[' ||
        keyName.front() == ';') {
        return false;
    }
    const Bytes stored = storedValue(value);

    std::size_t s = findSection(sectionName);
    if (s == kNone) {
        Bytes header = "[";
        header.append(utf8ToGbk(sectionName)).append("]\r\n");
        insertLine(lines_.size(), classify(std::move(header)));
        s = lines_.size() - 1;
    }
    const std::size_t k = findKey(s, keyName);
    if (k != kNone) {
        Line& line = lines_[k];
        line.raw = line.raw.substr(0, line.valueAt) + stored + Bytes(lineEnd(line.raw));
        return true;
    }
    std::size_t at = s + 1;
    for (std::size_t i = s + 1; i < lines_.size() && lines_[i].kind != Kind::kSection; ++i) {
        if (lines_[i].kind == Kind::kKey)
            at = i + 1;
    }
    insertLine(at, classify(utf8ToGbk(keyName) + "=" + stored + "\r\n"));
    return true;
}

Bytes IniFile::serialize() const {
    Bytes out;
    for (const Line& line : lines_)
        out += line.raw;
    return out;
}

bool IniFile::save() const {
    if (path_.empty())
        return false;
    std::error_code ec;
    const auto parent = path_.parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        return false;
    return writeFileAtomic(path_, serialize());
}

std::string escapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += kStoredLineBreak;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string unescapeLineBreaks(std::string_view stored) {
    return replaceAll(std::string(stored), kStoredLineBreak, "\r\n");
}

std::string iniRead(const std::filesystem::path& path, std::string_view section,
                    std::string_view key) {
    IniFile file;
    file.load(path);
    return file.get(section, key);
}

bool iniWrite(const std::filesystem::path& path, std::string_view section, std::string_view key,
              std::string_view value) {
    IniFile file;
    file.load(path);
    return file.set(section, key, value) && file.save();
}

}  // namespace velmora
