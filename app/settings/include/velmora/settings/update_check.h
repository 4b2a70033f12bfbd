#pragma once

// The version check at start-up. The vendor's update page names the current
// version and the address of its program; when that version is another one,
// the marketer is asked, the updater ("renewer", beside the program) is
// fetched when missing, started, and the program ends, leaving a small
// script that deletes its old executable once it has gone.
//
// A fetched updater is started only when the vendor's signature over it
// checks out (see common/release_signature.h); otherwise it is deleted and
// the marketer told why.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/form/dialogs.h"
#include "velmora/platform/shell.h"
#include "velmora/settings/app_version.h"
#include "velmora/settings/deployment_config.h"

namespace velmora {

inline constexpr std::string_view kUpdaterFileName = "renewer";
inline constexpr std::string_view kSelfDeleteScriptName = "tem.sh";
inline constexpr std::string_view kUpdateQuestion = "发现新版本，是否立即升级？";
inline constexpr std::string_view kUpdateCaption = "升级提示";

// data.version and data.update_url of the update page on the host; both
// empty when the page cannot be fetched or is not JSON.
struct UpdatePage {
    std::string version;
    std::string updateUrl;
};
UpdatePage fetchUpdatePage(const std::string& updateHost);
// The same from the page's text.
UpdatePage parseUpdatePage(std::string_view text);

struct UpdateCheckContext {
    const DeploymentConfig& config;
    form::Dialogs& dialogs;
    std::function<void(std::string_view)> log;
    platform::Shell& shell;
    std::filesystem::path runFolder;   // the running program's folder
    std::filesystem::path executable;  // the running program, deleted after it ends
};

enum class UpdateDecision {
    GoOn,  // nothing to update, or the marketer declined: start-up goes on
    Exit,  // the marketer accepted: the program ends now
};

UpdateDecision checkForUpdate(const UpdateCheckContext& context);

// Text quoted for /bin/sh: it stays one word and nothing in it is expanded.
std::string shellQuote(std::string_view text);

// The clean-up script: wait a second, delete the executable, delete itself.
std::string selfDeleteScript(const std::filesystem::path& executable,
                             const std::filesystem::path& script);

// Writes the clean-up script (replacing one of that name) and starts it with
// /bin/sh without waiting. False when it could not be written or started.
bool scheduleSelfDelete(platform::Shell& shell, const std::filesystem::path& executable,
                        const std::filesystem::path& script);

}  // namespace velmora
