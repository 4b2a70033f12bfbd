// robot-host: the robot host's place on this machine. It loads a plug-in,
// starts it the way the real host does, and hands it group messages read
// from standard input, one JSON line each:
//
//   {"group": N, "qq": N, "anonymous": "", "msg": "...", "subType": 1, "font": 0}
//
// At the end of the input it disables and unloads the plug-in and exits 0.
// The same program builds for Windows (robot-host.exe with CQP.dll), where
// the plug-in is a DLL with the host's calling convention.

#ifdef _WIN32
#include <windows.h>
#define HOST_CALL __stdcall
#else
#include <dlfcn.h>
#define HOST_CALL
#endif

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host_library.h"
#include "velmora/common/gbk.h"

namespace {

constexpr const char* kUsage =
    "usage: robot-host --plugin PATH [--app-dir DIR] [--login-qq N] [--csrf-token N] "
    "[--cookies TEXT]\n";
// Any code will do; the plug-in only hands it back.
constexpr std::int32_t kAuthCode = 9527;

struct Options {
    std::string plugin;
    std::string appDir;
    std::int64_t loginQQ = 0;
    std::int32_t csrfToken = 0;
    std::string cookies;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        try {
            if (arg == "--plugin")
                o.plugin = value;
            else if (arg == "--app-dir")
                o.appDir = value;
            else if (arg == "--login-qq")
                o.loginQQ = std::stoll(value);
            else if (arg == "--csrf-token")
                o.csrfToken = static_cast<std::int32_t>(std::stol(value));
            else if (arg == "--cookies")
                o.cookies = value;
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.plugin.empty())
        return std::nullopt;
    return o;
}

#ifdef _WIN32
void* openLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
// The library stays loaded until the process ends, as the real host leaves
// its apps: its static objects then go with the process.
void closeLibrary(void*) {}
std::string loadError() {
    return "error " + std::to_string(GetLastError());
}
template <typename Fn>
Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
}
#else
void* openLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void closeLibrary(void* library) {
    dlclose(library);
}
std::string loadError() {
    const char* e = dlerror();
    return e ? e : "";
}
template <typename Fn>
Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    RobotHost_configure(velmora::utf8ToGbk(options->appDir).c_str(), options->loginQQ,
                        options->csrfToken, velmora::utf8ToGbk(options->cookies).c_str());

    void* plugin = openLibrary(options->plugin);
    if (plugin == nullptr) {
        std::fprintf(stderr, "robot-host: cannot load %s: %s\n", options->plugin.c_str(),
                     loadError().c_str());
        return 1;
    }
    using TextFn = const char*(HOST_CALL*)();
    using InitFn = std::int32_t(HOST_CALL*)(std::int32_t);
    using EventFn = std::int32_t(HOST_CALL*)();
    using GroupFn = std::int32_t(HOST_CALL*)(std::int32_t, std::int32_t, std::int64_t,
                                             std::int64_t, const char*, const char*, std::int32_t);
    const auto appInfo = symbol<TextFn>(plugin, "AppInfo");
    const auto initialize = symbol<InitFn>(plugin, "Initialize");
    const auto startup = symbol<EventFn>(plugin, "_eventStartup");
    const auto enable = symbol<EventFn>(plugin, "_eventEnable");
    const auto disable = symbol<EventFn>(plugin, "_eventDisable");
    const auto groupMsg = symbol<GroupFn>(plugin, "_eventGroupMsg");
    if (!appInfo || !initialize || !startup || !enable || !disable || !groupMsg) {
        std::fprintf(stderr, "robot-host: %s lacks the app exports\n", options->plugin.c_str());
        closeLibrary(plugin);
        return 1;
    }

    appInfo();
    initialize(kAuthCode);
    startup();
    enable();

    std::string line;
    long number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) {
            std::fprintf(stderr, "robot-host: line %ld is not a JSON object\n", number);
            continue;
        }
        const auto number64 = [&](const char* key) -> std::int64_t {
            const auto it = message.find(key);
            return it != message.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
        };
        const auto text = [&](const char* key) -> std::string {
            const auto it = message.find(key);
            return it != message.end() && it->is_string() ? it->get<std::string>() : "";
        };
        const std::string anonymous = velmora::utf8ToGbk(text("anonymous"));
        const std::string msg = velmora::utf8ToGbk(text("msg"));
        groupMsg(static_cast<std::int32_t>(number64("subType")),
                 static_cast<std::int32_t>(std::time(nullptr)), number64("group"), number64("qq"),
                 anonymous.c_str(), msg.c_str(), static_cast<std::int32_t>(number64("font")));
    }

    disable();
    closeLibrary(plugin);
    return 0;
}
