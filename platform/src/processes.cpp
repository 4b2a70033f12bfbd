#include <dirent.h>

#include <cctype>
#include <fstream>
#include <string>

#include "velmora/common/text_ops.h"
#include "velmora/platform/shell.h"

namespace velmora::platform {
namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line, '\n');
    return line;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool processRunningOnThisMachine(const std::string& name) {
    if (name.empty())
        return false;
    const std::string wanted = asciiLower(name);
    // The kernel keeps at most 15 bytes of a command name.
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        const std::string dir = "/proc/" + pid;
        // A script started by its own path runs under its file name.
        const std::string comm = asciiLower(firstLine(dir + "/comm"));
        std::string argv0 = firstLine(dir + "/cmdline");
        argv0 = asciiLower(baseName(argv0.substr(0, argv0.find('\0'))));
        if ((wanted.size() <= 15 && comm == wanted) || argv0 == wanted) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace velmora::platform
