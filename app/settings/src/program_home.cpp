#include "velmora/settings/program_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace velmora {

ProgramHome resolveProgramHome(const HomeSources& sources) {
    std::error_code ec;
    if (sources.homeOption && !sources.homeOption->empty()) {
        auto dir = std::filesystem::absolute(*sources.homeOption, ec);
        return ProgramHome(ec ? *sources.homeOption : dir);
    }
    if (!sources.executableFolder.empty() && sources.writable &&
        sources.writable(sources.executableFolder)) {
        return ProgramHome(sources.executableFolder);
    }
    const std::filesystem::path xdg(sources.xdgDataHome);
    if (!xdg.empty() && xdg.is_absolute())
        return ProgramHome(xdg / "velmora");
    return ProgramHome(std::filesystem::path(sources.userHome) / ".local" / "share" / "velmora");
}

HomeSources currentHomeSources(std::optional<std::filesystem::path> homeOption) {
    HomeSources s;
    s.homeOption = std::move(homeOption);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        s.executableFolder = exe.parent_path();
    if (const char* v = std::getenv("XDG_DATA_HOME"))
        s.xdgDataHome = v;
    if (const char* v = std::getenv("HOME"))
        s.userHome = v;
    s.writable = folderWritable;
    return s;
}

bool folderWritable(const std::filesystem::path& folder) {
    // access(W_OK) says yes to root on a read-only mount; creating a file is the real test.
    std::string name = (folder / ".velmora-write-test-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

std::optional<std::filesystem::path> findHomeOption(int argc, const char* const* argv) {
    constexpr std::string_view kOption = "--home";
    std::optional<std::filesystem::path> found;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kOption) {
            if (i + 1 < argc && argv[i + 1][0] != '\0')
                found = argv[++i];
        } else if (arg.starts_with(kOption) && arg.size() > kOption.size() + 1 &&
                   arg[kOption.size()] == '=') {
            found = std::filesystem::path(arg.substr(kOption.size() + 1));
        }
    }
    return found;
}

}  // namespace velmora
