#pragma once

// The robot host's API library, its functions looked up by name in the copy
// the host has loaded (CQP.dll on Windows, libCQP.so here).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "velmora/plugin/monitor.h"

#ifdef _WIN32
#define VELMORA_STDCALL __stdcall
#else
#define VELMORA_STDCALL
#endif

namespace velmora::plugin {

class LoadedHostApi final : public HostApi {
  public:
    void setAuthCode(std::int32_t code) { authCode_ = code; }
    std::int32_t authCode() const { return authCode_; }

    std::string appDirectory() override;
    std::int64_t loginQQ() override;
    std::int32_t csrfToken() override;
    std::string cookies() override;
    void setFatal(const std::string& text) override;

  private:
    using TextFn = const char*(VELMORA_STDCALL*)(std::int32_t);
    using Int64Fn = std::int64_t(VELMORA_STDCALL*)(std::int32_t);
    using Int32Fn = std::int32_t(VELMORA_STDCALL*)(std::int32_t);
    using FatalFn = std::int32_t(VELMORA_STDCALL*)(std::int32_t, const char*);

    void resolve();

    std::atomic<std::int32_t> authCode_{0};
    std::once_flag resolved_;
    TextFn appDirectory_ = nullptr;
    Int64Fn loginQQ_ = nullptr;
    Int32Fn csrfToken_ = nullptr;
    TextFn cookies_ = nullptr;
    FatalFn setFatal_ = nullptr;
};

// The platform's message box, for the plug-in's one message.
void showMessageBox(const std::string& text);

// One log line of the plug-in, on the host's output.
void writeLogLine(std::string_view line);

}  // namespace velmora::plugin
