#include "velmora/platform/shortcut.h"

#include <cstdint>
#include <system_error>

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/text_ops.h"

namespace velmora::platform {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::string_view kLinkClsid{
    "\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16};

enum LinkFlag : std::uint32_t {
    HasLinkTargetIdList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
    ForceNoLinkInfo = 0x100,
};

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x2;

// Shortcut files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxShortcutFile = 1 << 20;

std::optional<std::uint32_t> le16(std::string_view b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2)
        return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::optional<std::uint32_t> le32(std::string_view b, std::size_t at) {
    const auto low = le16(b, at);
    const auto high = le16(b, at + 2);
    if (!low || !high)
        return std::nullopt;
    return *low | *high << 16;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE code units; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::string_view b) {
    std::string out;
    const std::size_t units = b.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = *le16(b, 2 * i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t next = *le16(b, 2 * (i + 1));
            if (next >= 0xDC00 && next < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000)
            u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

// Bytes before the first zero code unit of UTF-16LE text (all when none).
std::size_t firstWideNul(std::string_view b) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        if (b[i] == '\0' && b[i + 1] == '\0')
            return i;
    }
    return b.size();
}

// A NUL-ended string at `at` inside `block`, in the system code page.
std::optional<std::string> narrowString(std::string_view block, std::size_t at) {
    if (at >= block.size())
        return std::nullopt;
    const std::size_t end = block.find('\0', at);
    if (end == std::string_view::npos)
        return std::nullopt;
    return gbkToUtf8(block.substr(at, end - at));
}

std::optional<std::string> wideString(std::string_view block, std::size_t at) {
    for (std::size_t i = at;; i += 2) {
        const auto unit = le16(block, i);
        if (!unit)
            return std::nullopt;
        if (*unit == 0)
            return utf16ToUtf8(block.substr(at, i - at));
    }
}

std::optional<std::string> linkInfoTarget(std::string_view info) {
    const auto headerSize = le32(info, 4);
    const auto flags = le32(info, 8);
    const auto localOffset = le32(info, 16);
    const auto networkOffset = le32(info, 20);
    const auto suffixOffset = le32(info, 24);
    if (!headerSize || !flags || !localOffset || !networkOffset || !suffixOffset)
        return std::nullopt;
    const bool unicode = *headerSize >= 0x24;
    const auto pick = [&](std::size_t narrowAt,
                          std::size_t wideField) -> std::optional<std::string> {
        if (unicode) {
            const auto wideAt = le32(info, wideField);
            if (!wideAt)
                return std::nullopt;
            return wideString(info, *wideAt);
        }
        return narrowString(info, narrowAt);
    };

    std::string suffix;
    if (*suffixOffset != 0 || unicode) {
        const auto s = pick(*suffixOffset, 32);
        if (!s)
            return std::nullopt;
        suffix = *s;
    }
    if ((*flags & kVolumeIdAndLocalBasePath) != 0) {
        const auto base = pick(*localOffset, 28);
        if (!base)
            return std::nullopt;
        return *base + suffix;
    }
    if ((*flags & kCommonNetworkRelativeLink) != 0) {
        if (*networkOffset >= info.size())
            return std::nullopt;
        const std::string_view net = info.substr(*networkOffset);
        const auto netSize = le32(net, 0);
        const auto nameOffset = le32(net, 8);
        if (!netSize || !nameOffset || *netSize > net.size())
            return std::nullopt;
        const std::string_view block = net.substr(0, *netSize);
        std::optional<std::string> name;
        if (*nameOffset > 0x14) {
            const auto wideAt = le32(block, 20);
            if (!wideAt)
                return std::nullopt;
            name = wideString(block, *wideAt);
        } else {
            name = narrowString(block, *nameOffset);
        }
        if (!name)
            return std::nullopt;
        return suffix.empty() ? *name : *name + "\\" + suffix;
    }
    return std::string();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The escapes every desktop-entry string value may hold. Others stay as they
// are, for the Exec quoting that comes after.
std::string unescapeValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[i + 1]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += v[i];
                out += v[i + 1];
                break;
        }
        ++i;
    }
    return out;
}

bool isFieldCode(char c) {
    return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos;
}

// Field codes stand for files, addresses or names the launcher would fill in;
// a group shortcut is started without any, so they go.
std::string dropFieldCodes(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%' && i + 1 < arg.size()) {
            if (arg[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (isFieldCode(arg[i + 1])) {
                ++i;
                continue;
            }
        }
        out += arg[i];
    }
    return out;
}

std::optional<std::vector<std::string>> splitExec(std::string_view exec) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && isBlank(exec[i]))
            ++i;
        if (i == exec.size())
            return parts;
        std::string raw;
        bool quoted = false;
        while (i < exec.size() && !isBlank(exec[i])) {
            if (exec[i] != '"') {
                raw += exec[i++];
                continue;
            }
            quoted = true;
            ++i;
            while (true) {
                if (i == exec.size())
                    return std::nullopt;
                const char c = exec[i];
                if (c == '"') {
                    ++i;
                    break;
                }
                if (c == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    raw += exec[i + 1];
                    i += 2;
                    continue;
                }
                raw += c;
                ++i;
            }
        }
        const bool lone = !quoted && raw.size() == 2 && raw[0] == '%' && isFieldCode(raw[1]);
        if (!lone)
            parts.push_back(dropFieldCodes(raw));
    }
}

std::string quoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    out += '"';
    return out;
}

}  // namespace

std::optional<ShellLink> parseShellLink(std::string_view b) {
    const auto headerSize = le32(b, 0);
    const auto flags = le32(b, 20);
    if (!headerSize || *headerSize != kHeaderSize || !flags || b.size() < kHeaderSize ||
        b.substr(4, 16) != kLinkClsid)
        return std::nullopt;

    ShellLink link;
    std::size_t pos = kHeaderSize;
    if ((*flags & HasLinkTargetIdList) != 0) {
        const auto size = le16(b, pos);
        if (!size || b.size() - pos - 2 < *size)
            return std::nullopt;
        pos += 2 + *size;
    }
    if ((*flags & HasLinkInfo) != 0) {
        const auto size = le32(b, pos);
        if (!size || *size < 0x1C || b.size() - pos < *size)
            return std::nullopt;
        if ((*flags & ForceNoLinkInfo) == 0) {
            const auto target = linkInfoTarget(b.substr(pos, *size));
            if (!target)
                return std::nullopt;
            link.targetPath = *target;
        }
        pos += *size;
    }

    const bool unicode = (*flags & IsUnicode) != 0;
    const std::pair<LinkFlag, std::string*> strings[] = {
        {HasName, &link.name},
        {HasRelativePath, &link.relativePath},
        {HasWorkingDir, &link.workingDir},
        {HasArguments, &link.arguments},
        {HasIconLocation, &link.iconLocation},
    };
    for (const auto& [flag, out] : strings) {
        if ((*flags & flag) == 0)
            continue;
        const auto count = le16(b, pos);
        if (!count)
            return std::nullopt;
        pos += 2;
        const std::size_t bytes = unicode ? 2 * std::size_t{*count} : *count;
        if (b.size() - pos < bytes)
            return std::nullopt;
        std::string_view raw = b.substr(pos, bytes);
        // Some writers count the terminating zero; the text ends at the first.
        raw = unicode ? raw.substr(0, firstWideNul(raw)) : raw.substr(0, raw.find('\0'));
        *out = unicode ? utf16ToUtf8(raw) : gbkToUtf8(raw);
        pos += bytes;
    }
    return link;
}

std::optional<ShortcutTarget> shellLinkTarget(std::string_view bytes) {
    const auto link = parseShellLink(bytes);
    if (!link)
        return std::nullopt;
    ShortcutTarget target;
    target.program = link->targetPath.empty() ? link->relativePath : link->targetPath;
    if (target.program.empty())
        return std::nullopt;
    target.arguments = splitCommandLine(link->arguments);
    return target;
}

std::optional<ShortcutTarget> desktopEntryTarget(std::string_view text) {
    bool inEntry = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inEntry || eq == std::string_view::npos || trimBlanks(line.substr(0, eq)) != "Exec")
            continue;
        const auto parts = splitExec(unescapeValue(trimBlanks(line.substr(eq + 1))));
        if (!parts || parts->empty() || parts->front().empty())
            return std::nullopt;
        ShortcutTarget target;
        target.program = parts->front();
        target.arguments.assign(parts->begin() + 1, parts->end());
        return target;
    }
    return std::nullopt;
}

bool isShortcutFile(const std::filesystem::path& path) {
    const std::string ext = asciiLower(path.extension().string());
    return ext == ".lnk" || ext == ".desktop";
}

std::optional<ShortcutTarget> readShortcutFile(const std::filesystem::path& path) {
    if (!isShortcutFile(path))
        return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    Bytes bytes;
    if (error || size > kMaxShortcutFile || !readFileBytes(path, bytes))
        return std::nullopt;
    return asciiLower(path.extension().string()) == ".lnk" ? shellLinkTarget(bytes)
                                                           : desktopEntryTarget(bytes);
}

std::string commandLine(const ShortcutTarget& target) {
    std::string line = quoteArgument(target.program);
    for (const std::string& arg : target.arguments)
        line += ' ' + quoteArgument(arg);
    return line;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            return parts;
        std::string part;
        bool quoted = false;
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    part.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        part += '"';
                        ++i;
                    }
                } else {
                    part.append(slashes, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    part += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                part += c;
                ++i;
            }
        }
        parts.push_back(std::move(part));
    }
}

}  // namespace velmora::platform
