#include "host_api.h"

#include <atomic>
#include <cstdio>

#include "velmora/common/gbk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velmora::plugin {
namespace {

#ifdef _WIN32
void* hostLibrary() {
    return reinterpret_cast<void*>(GetModuleHandleA("CQP.dll"));
}
void* lookUp(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name))
                   : nullptr;
}
#else
void* hostLibrary() {
    // The host has it loaded; asking by name finds that copy.
    if (void* loaded = dlopen("libCQP.so", RTLD_NOW | RTLD_NOLOAD))
        return loaded;
    return dlopen("libCQP.so", RTLD_NOW);
}
void* lookUp(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}
#endif

template <typename Fn>
Fn as(void* symbol) {
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

void LoadedHostApi::resolve() {
    std::call_once(resolved_, [this] {
        void* library = hostLibrary();
        appDirectory_ = as<TextFn>(lookUp(library, "CQ_getAppDirectory"));
        loginQQ_ = as<Int64Fn>(lookUp(library, "CQ_getLoginQQ"));
        csrfToken_ = as<Int32Fn>(lookUp(library, "CQ_getCsrfToken"));
        cookies_ = as<TextFn>(lookUp(library, "CQ_getCookies"));
        setFatal_ = as<FatalFn>(lookUp(library, "CQ_setFatal"));
    });
}

std::string LoadedHostApi::appDirectory() {
    resolve();
    const char* text = appDirectory_ ? appDirectory_(authCode_) : nullptr;
    return text ? gbkToUtf8(text) : std::string();
}

std::int64_t LoadedHostApi::loginQQ() {
    resolve();
    return loginQQ_ ? loginQQ_(authCode_) : 0;
}

std::int32_t LoadedHostApi::csrfToken() {
    resolve();
    return csrfToken_ ? csrfToken_(authCode_) : 0;
}

std::string LoadedHostApi::cookies() {
    resolve();
    const char* text = cookies_ ? cookies_(authCode_) : nullptr;
    return text ? gbkToUtf8(text) : std::string();
}

void LoadedHostApi::setFatal(const std::string& text) {
    resolve();
    if (setFatal_)
        setFatal_(authCode_, utf8ToGbk(text).c_str());
}

void showMessageBox(const std::string& text) {
    const Bytes gbk = utf8ToGbk(text);
#ifdef _WIN32
    MessageBoxA(nullptr, gbk.c_str(), "", MB_OK);
#else
    // The desktop of this machine offers its message box to the process by
    // the same name; without one the text goes to standard error.
    using BoxFn = int (*)(void*, const char*, const char*, unsigned);
    if (auto box = as<BoxFn>(dlsym(RTLD_DEFAULT, "MessageBoxA"))) {
        box(nullptr, gbk.c_str(), "", 0);
        return;
    }
    std::fprintf(stderr, "MESSAGEBOX: %s\n", text.c_str());
#endif
}

void writeLogLine(std::string_view line) {
    const std::string text = "com.velmora.zoveza: " + std::string(line) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace velmora::plugin
