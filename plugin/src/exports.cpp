// The plug-in's face to the robot host: six exports with C linkage that
// drive one MonitorPlugin, made when the library is loaded and released when
// it is unloaded.

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

#include "host_api.h"
#include "velmora/plugin/monitor.h"

#ifdef _WIN32
#include <windows.h>
// Exported by exports.def, under the host's plain names only.
#define VELMORA_EXPORT extern "C"
#else
#include <sched.h>
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace velmora::plugin {
namespace {

void pinToFirstProcessor() {
#ifdef _WIN32
    SetProcessAffinityMask(GetCurrentProcess(), 1);
    SetThreadAffinityMask(GetCurrentThread(), 1);
#else
    // Threads started later inherit the loading thread's mask.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof(set), &set);
#endif
}

struct Loaded {
    Loaded() { pinToFirstProcessor(); }
    ~Loaded();
    LoadedHostApi host;
    MonitorPlugin plugin{host, [](const std::string& text) { showMessageBox(text); }, {},
                         [](std::string_view line) { writeLogLine(line); }};
    std::terminate_handler previousTerminate = nullptr;
    bool installedTerminate = false;
};

Loaded loaded;

#ifdef _WIN32
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
#endif

Loaded::~Loaded() {
    if (!installedTerminate)
        return;
    std::set_terminate(previousTerminate);
#ifdef _WIN32
    SetUnhandledExceptionFilter(previousFilter);
#endif
}

void reportFault(const std::string& text, int code) {
    loaded.host.setFatal(text + " (ERROR" + std::to_string(code) + ")");
}

// A fault that would end the host process is reported first.
[[noreturn]] void onTerminate() {
    std::string text = "terminate";
    int code = 0;
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::system_error& error) {
            text = error.what();
            code = error.code().value();
        } catch (const std::exception& error) {
            text = error.what();
        } catch (...) {
        }
    }
    reportFault(text, code);
    std::abort();
}

#ifdef _WIN32
// A processor fault (access violation, division by zero) in the host
// process is told to the host before the process goes down.
// The host's own filter, if any, still has its say.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    reportFault("unhandled exception", static_cast<int>(code));
    return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}
#endif

// No exception crosses into the host: a fault in an export is reported and
// the export answers 0.
template <typename F>
std::int32_t guarded(F&& f) {
    try {
        f();
    } catch (const std::system_error& error) {
        reportFault(error.what(), error.code().value());
    } catch (const std::exception& error) {
        reportFault(error.what(), 0);
    } catch (...) {
        reportFault("unknown fault", 0);
    }
    return 0;
}

}  // namespace
}  // namespace velmora::plugin

using velmora::plugin::guarded;
using velmora::plugin::loaded;

VELMORA_EXPORT const char* VELMORA_STDCALL AppInfo() {
    return velmora::plugin::kAppInfo.data();
}

VELMORA_EXPORT std::int32_t VELMORA_STDCALL Initialize(std::int32_t authCode) {
    return guarded([&] {
        loaded.host.setAuthCode(authCode);
        if (!loaded.installedTerminate) {
            loaded.previousTerminate = std::set_terminate(velmora::plugin::onTerminate);
            loaded.installedTerminate = true;
#ifdef _WIN32
            velmora::plugin::previousFilter =
                SetUnhandledExceptionFilter(velmora::plugin::onUnhandledException);
#endif
        }
    });
}

VELMORA_EXPORT std::int32_t VELMORA_STDCALL _eventStartup() {
    return guarded([] { loaded.plugin.startup(); });
}

VELMORA_EXPORT std::int32_t VELMORA_STDCALL _eventEnable() {
    return guarded([] { loaded.plugin.setEnabled(true); });
}

VELMORA_EXPORT std::int32_t VELMORA_STDCALL _eventDisable() {
    return guarded([] { loaded.plugin.setEnabled(false); });
}

VELMORA_EXPORT std::int32_t VELMORA_STDCALL _eventGroupMsg(
    std::int32_t /*subType*/, std::int32_t /*sendTime*/, std::int64_t fromGroup,
    std::int64_t fromQQ, const char* /*fromAnonymous*/, const char* msg, std::int32_t /*font*/) {
    // 0: the message is left to the host's other apps.
    return guarded([&] { loaded.plugin.groupMessage(fromGroup, fromQQ, msg ? msg : ""); });
}
