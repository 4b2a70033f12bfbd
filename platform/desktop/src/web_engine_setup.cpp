#include "velmora/platform/web_engine_setup.h"

#include <sched.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>

#include "velmora/platform/processor_pin.h"

namespace velmora::platform {
namespace {

// The HTTP cache's ceiling: the login pages and the goods list need little.
constexpr int kHttpCacheBytes = 8 << 20;

}  // namespace

std::string webEngineSwitches(bool asRoot) {
    std::string switches = "--renderer-process-limit=1 --process-per-site --disable-gpu";
    // Chromium refuses to start as root with its sandbox on; as root there is
    // no lower privilege to fall back to. Without the sandbox the zygotes,
    // which only exist to start sandboxed renderers, are not needed.
    if (asRoot)
        switches += " --no-sandbox --no-zygote";
    return switches;
}

void prepareWebEngine() {
    std::string switches = webEngineSwitches(::geteuid() == 0);
    if (const char* own = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); own != nullptr && *own)
        switches += std::string(" ") + own;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", switches.c_str(), 1);
}

bool pinToFirstProcessor(const std::filesystem::path& launcher) {
    bool launcherReady = false;
    std::error_code ec;
    const bool pinned = pinThreadsToFirstProcessor();
    const std::string processors = startProcessorList();
    if (!processors.empty() && std::filesystem::is_regular_file(launcher, ec)) {
        // A helper program the marketer's environment names is the one wrapped.
        std::string helper;
        if (const char* named = std::getenv("QTWEBENGINEPROCESS_PATH"); named != nullptr && *named)
            helper = named;
        else
            helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString() +
                     "/QtWebEngineProcess";
        ::setenv(kHelperProgramVariable, helper.c_str(), 1);
        ::setenv(kHelperProcessorsVariable, processors.c_str(), 1);
        ::setenv("QTWEBENGINEPROCESS_PATH", launcher.c_str(), 1);
        launcherReady = true;
    } else {
        std::fprintf(stderr,
                     "velmora: %s is missing; the browser's processes stay on the first "
                     "processor\n",
                     launcher.c_str());
    }
    return pinned && launcherReady;
}

void configureWebEngineProfile(QWebEngineProfile& profile) {
    profile.setHttpCacheMaximumSize(kHttpCacheBytes);
    profile.setSpellCheckEnabled(false);
}

}  // namespace velmora::platform
