#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmora/platform/desktop_backends.h"

namespace velmora::platform {
namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The parent id from /proc/PID/stat: the name in parentheses may hold any
// character, so the fields are read after its last ")".
long parentOf(const std::filesystem::path& folder) {
    const std::string stat = firstLine(folder / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    return parent;
}

// "comm" is cut to 15 bytes; a name that long is taken from the executable's
// link or the first command-line word instead.
std::string nameOf(const std::filesystem::path& folder) {
    std::string name = firstLine(folder / "comm");
    if (name.size() < 15)
        return name;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(folder / "exe", ec);
    if (!ec && !exe.filename().empty())
        return exe.filename().string();
    std::ifstream in(folder / "cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    if (!first.empty())
        return std::filesystem::path(first).filename().string();
    return name;
}

}  // namespace

std::vector<ProcessEntry> ProcFsProcesses::list() const {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        long pid = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), pid);
        if (error != std::errc() || end != id.data() + id.size())
            continue;
        ProcessEntry process;
        process.pid = pid;
        process.name = nameOf(entry.path());
        process.parentPid = parentOf(entry.path());
        if (!process.name.empty())
            out.push_back(std::move(process));
    }
    return out;
}

long ProcFsProcesses::ownPid() const {
    return static_cast<long>(::getpid());
}

}  // namespace velmora::platform
