// The parts of the HTTP client that do not depend on the library under it:
// the process-wide settings, the thread's interruption scope, the failure
// log and the header-line rules. Each platform's transport builds on them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "http_transport.h"
#include "velmora/common/http.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

HttpSettings& settingsStore() {
    static HttpSettings s;
    return s;
}

// Counts the calls of setHttpSettings. A thread's kept connections were made
// under one value of it and are dropped when it moves on: the trusted
// certificates or the host mappings may have changed.
std::uint64_t& settingsGeneration() {
    static std::uint64_t generation = 1;
    return generation;
}

}  // namespace

void setHttpSettings(HttpSettings settings) {
    std::lock_guard lock(settingsMutex());
    settingsStore() = std::move(settings);
    ++settingsGeneration();
}

HttpSettings httpSettings() {
    std::lock_guard lock(settingsMutex());
    return settingsStore();
}

namespace transport {

HttpSettings currentSettings(std::uint64_t& generation) {
    std::lock_guard lock(settingsMutex());
    generation = settingsGeneration();
    return settingsStore();
}

}  // namespace transport

namespace {

thread_local RequestInterruption* currentInterruption = nullptr;
// Why this thread's last request got no answer; see lastRequestFailure.
thread_local std::string lastFailure;

std::mutex& failureLogMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& failureLogSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

}  // namespace

RequestInterruption::RequestInterruption(std::function<bool()> interrupted)
    : interrupted_(std::move(interrupted)), outer_(currentInterruption) {
    currentInterruption = this;
}

RequestInterruption::~RequestInterruption() {
    currentInterruption = outer_;
}

bool interruptCurrentRequest() {
    RequestInterruption* scope = currentInterruption;
    if (scope == nullptr || !scope->interrupted_ || !scope->interrupted_())
        return false;
    scope->fired_ = true;
    return true;
}

HttpFailureLog::HttpFailureLog(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(failureLogMutex());
    previous_ = std::exchange(failureLogSink(), std::move(sink));
}

HttpFailureLog::~HttpFailureLog() {
    std::lock_guard lock(failureLogMutex());
    failureLogSink() = std::move(previous_);
}

std::string lastRequestFailure() {
    return lastFailure;
}

void logHttpFailure(std::string_view line) {
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(failureLogMutex());
        sink = failureLogSink();
    }
    if (sink)
        sink(line);
}

namespace transport {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

}  // namespace

std::string_view trimSpaces(std::string_view s) {
    while (true) {
        if (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        } else if (s.substr(0, 3) == kFullWidthSpace) {
            s.remove_prefix(3);
        } else {
            break;
        }
    }
    while (true) {
        if (!s.empty() && s.back() == ' ') {
            s.remove_suffix(1);
        } else if (s.size() >= 3 && s.substr(s.size() - 3) == kFullWidthSpace) {
            s.remove_suffix(3);
        } else {
            break;
        }
    }
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && findNoCase(a, b) == 0;
}

bool carriesCredential(std::string_view line) {
    const std::string_view name = trimSpaces(lineName(line));
    return equalsNoCase(name, "Cookie") || equalsNoCase(name, "Authorization");
}

void clearRequestFailure() {
    lastFailure.clear();
}

void reportFailure(std::string_view url, std::string_view reason) {
    std::string host = urlHost(url);
    if (host.empty())
        host = url;
    lastFailure.assign(reason);
    logHttpFailure("网络请求失败：" + host + "，" + std::string(reason));
}

std::string_view lineName(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

bool hasHeader(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        if (equalsNoCase(lineName(line), name))
            return true;
    }
    return false;
}

void appendHeaderLines(std::vector<std::string>& lines, std::string_view headerText) {
    std::size_t start = 0;
    while (start < headerText.size()) {
        std::size_t end = headerText.find("\r\n", start);
        if (end == std::string_view::npos)
            end = headerText.size();
        const std::string_view line = headerText.substr(start, end - start);
        start = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trimSpaces(line.substr(0, colon));
        if (name.empty())
            continue;
        std::string wire(name);
        wire += ": ";
        wire += trimSpaces(line.substr(colon + 1));
        lines.push_back(utf8ToGbk(wire));
    }
}

std::string decodeBody(std::string_view body, std::string_view responseHeaders) {
    // "utf" starting at byte 498 at the latest ends within the first 501 bytes.
    const bool utf8 = body.substr(0, 501).find("utf") != std::string_view::npos ||
                      findNoCase(responseHeaders, "utf") != std::string_view::npos;
    return utf8 ? utf8_bytes_to_text(body) : gbkToUtf8(body);
}

}  // namespace transport
}  // namespace velmora
