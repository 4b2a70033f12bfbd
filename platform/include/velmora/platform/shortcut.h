#pragma once

// Group shortcuts: Windows shell links (".lnk") and Linux desktop entries
// (".desktop"), read for the program they start and its arguments. Both are
// outside input: any bytes give a result or nothing, never a crash.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

struct ShortcutTarget {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const ShortcutTarget&) const = default;
};

// What a shell link holds, as UTF-8 (strings in the system code page are
// read as GBK).
struct ShellLink {
    std::string targetPath;  // the local path, or the network share path
    std::string name;
    std::string relativePath;
    std::string workingDir;
    std::string arguments;  // the argument text as the link stores it
    std::string iconLocation;
};

// Nothing when the bytes are not a complete shell link.
std::optional<ShellLink> parseShellLink(std::string_view bytes);

// The link's program (its target path, or its relative path when it has no
// target path) with the argument text split by the Windows rules.
std::optional<ShortcutTarget> shellLinkTarget(std::string_view bytes);

// The Exec line of the [Desktop Entry] group, unquoted and split, without
// field codes (%u, %f and the like). Nothing when there is no Exec line or it
// is empty or badly quoted.
std::optional<ShortcutTarget> desktopEntryTarget(std::string_view text);

// Whether the file name ends in ".lnk" or ".desktop", in any letter case.
bool isShortcutFile(const std::filesystem::path& path);
// Reads a ".lnk" or ".desktop" file (extension in any case).
std::optional<ShortcutTarget> readShortcutFile(const std::filesystem::path& path);

// The program, then, when there are arguments, one blank and the arguments;
// a part with blanks or quotes is quoted so that splitCommandLine gives it
// back unchanged.
std::string commandLine(const ShortcutTarget& target);

// Splits a command line by the Windows rules: blanks separate, double quotes
// group, backslashes escape only quotes. The first part is the program.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace velmora::platform
