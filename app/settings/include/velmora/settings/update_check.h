#pragma once

// The version check at start-up. The vendor's update page names the current
// version and the address of its program; when that version is another one,
// the marketer is asked, the updater ("renewer", beside the program) is
// fetched when missing and started with the program's home and the program's
// own path, and the program ends. The updater puts the new program in the
// old one's place once it has been verified (see updater/updater.h); the old
// program deletes nothing, so an update that fails leaves it as it was.
//
// A fetched updater is started only when the vendor's signature over it
// checks out (see common/release_signature.h); otherwise it is deleted and
// the marketer told why. An installed copy (a program folder it cannot
// write) never updates itself: the marketer is sent to the package manager.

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
inline constexpr std::string_view kUpdateQuestion = "发现新版本，是否立即升级？";
inline constexpr std::string_view kUpdateCaption = "升级提示";
// An update page is a few hundred bytes; anything past this is no page.
inline constexpr std::size_t kMaxUpdatePageBytes = 64 * 1024;

// data.version and data.update_url of the update page on the host; both
// empty when the page cannot be fetched or read, and `problem` then says why
// ("回应过大", "连接被拒绝", "嵌套过深", "不是JSON").
struct UpdatePage {
    std::string version;
    std::string updateUrl;
    std::string problem;
};
UpdatePage fetchUpdatePage(const std::string& updateHost);
// The same from the page's text. The text is bounded in size
// (kMaxUpdatePageBytes) and nesting (kJsonMaxDepth) before it is parsed.
UpdatePage parseUpdatePage(std::string_view text);

// "发现新版本X，请通过系统的软件包管理器升级": what an installed copy says instead
// of the update question.
std::string packageManagerMessage(std::string_view version);

// Whether the program may replace itself in this folder. False under /usr
// (the package manager's tree) and whenever the folder's mode bits deny this
// user writing as they would an ordinary user: the owner's bits for its
// owner, the group's for its group, the others' for everyone else. Root gets
// no exception here, unlike with access(), so a read-only folder counts as
// one also for root. access(W_OK) must agree too (a read-only mount).
bool programFolderWritable(const std::filesystem::path& folder);

struct UpdateCheckContext {
    const DeploymentConfig& config;
    form::Dialogs& dialogs;
    std::function<void(std::string_view)> log;
    platform::Shell& shell;
    std::filesystem::path runFolder;   // the running program's folder
    std::filesystem::path executable;  // the running program, replaced by the updater
    std::filesystem::path home;        // the program home, handed to the updater
};

enum class UpdateDecision {
    GoOn,  // nothing to update, declined, refused or failed: start-up goes on
    Exit,  // the updater runs: the program ends now
};

UpdateDecision checkForUpdate(const UpdateCheckContext& context);

// The arguments the updater is started with.
std::vector<std::string> updaterArguments(const std::filesystem::path& home,
                                          const std::filesystem::path& executable);

}  // namespace velmora
