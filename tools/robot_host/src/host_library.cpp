// libCQP.so: the robot host's API library on this machine. The plug-in looks
// its functions up by name. It also answers for the desktop's message box,
// which on this machine prints a line, as the host prints fatal reports.

#include "host_library.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "velmora/common/gbk.h"

#ifdef _WIN32
// CQP.dll: the host's functions with the standard calling convention,
// exported under their plain names (the library links with --kill-at).
#define HOST_EXPORT extern "C" __declspec(dllexport)
#define HOST_CALL __stdcall
#else
#define HOST_EXPORT extern "C" __attribute__((visibility("default")))
#define HOST_CALL
#endif

namespace {

struct HostValues {
    std::mutex mutex;
    std::string appDirectory;  // GBK
    std::int64_t loginQQ = 0;
    std::int32_t csrfToken = 0;
    std::string cookies;  // GBK
};

HostValues& values() {
    static HostValues v;
    return v;
}

void printLine(const char* prefix, const char* gbk) {
    const std::string line = std::string(prefix) + velmora::gbkToUtf8(gbk ? gbk : "") + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

HOST_EXPORT void RobotHost_configure(const char* appDirectory, std::int64_t loginQQ,
                                     std::int32_t csrfToken, const char* cookies) {
    HostValues& v = values();
    std::lock_guard lock(v.mutex);
    v.appDirectory = appDirectory ? appDirectory : "";
    v.loginQQ = loginQQ;
    v.csrfToken = csrfToken;
    v.cookies = cookies ? cookies : "";
}

// The texts stay valid until the next configure, which happens before the
// plug-in is loaded.
HOST_EXPORT const char* HOST_CALL CQ_getAppDirectory(std::int32_t) {
    return values().appDirectory.c_str();
}

HOST_EXPORT std::int64_t HOST_CALL CQ_getLoginQQ(std::int32_t) {
    return values().loginQQ;
}

HOST_EXPORT std::int32_t HOST_CALL CQ_getCsrfToken(std::int32_t) {
    return values().csrfToken;
}

HOST_EXPORT const char* HOST_CALL CQ_getCookies(std::int32_t) {
    return values().cookies.c_str();
}

HOST_EXPORT std::int32_t HOST_CALL CQ_setFatal(std::int32_t, const char* errorInfo) {
    printLine("FATAL: ", errorInfo);
    return 0;
}

#ifndef _WIN32
HOST_EXPORT int MessageBoxA(void*, const char* text, const char*, unsigned) {
    printLine("MESSAGEBOX: ", text);
    return 1;
}
#endif
