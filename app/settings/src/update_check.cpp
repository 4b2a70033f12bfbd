#include "velmora/settings/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "velmora/common/files.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/release_signature.h"

namespace velmora {
namespace {

// Where the marketer is told that the old program carries on.
constexpr std::string_view kOldProgramGoesOn = "，当前版本继续运行。";

// Fetches the updater to a private name and puts it in place only when its
// signature checks out. Tells the marketer and the log why when not.
bool fetchUpdater(const UpdateCheckContext& c, const std::string& host,
                  const std::filesystem::path& updater) {
    const std::string address = "http://" + host + "/renewer.exe";
    WebRequest request;
    request.url = address;
    const Bytes bytes = web_fetch_bytes(request);
    if (bytes.empty()) {
        c.log("更新程序下载失败：" + address + std::string(kOldProgramGoesOn));
        c.dialogs.tell("更新程序下载失败，请稍后再试" + std::string(kOldProgramGoesOn),
                       std::string(kUpdateCaption));
        return false;
    }
    std::filesystem::path part = updater;
    part += ".part-" + std::to_string(::getpid());
    if (!writeFileAtomic(part, bytes)) {
        c.log("更新程序无法保存：" + updater.string() + std::string(kOldProgramGoesOn));
        c.dialogs.tell("更新程序无法保存到程序目录" + std::string(kOldProgramGoesOn),
                       std::string(kUpdateCaption));
        return false;
    }
    const ReleaseCheck check =
        installSignedProgram(part, updater, address + ".sig", c.config.updatePublicKey(),
                             {std::string(kUpdaterProgramName), {}});
    if (check == ReleaseCheck::Verified)
        return true;
    const std::string reason = releaseCheckReason(check);
    c.log("更新程序" + std::string(kUpdaterFileName) + "未通过签名校验（" + reason +
          "），已删除，不会运行" + std::string(kOldProgramGoesOn));
    c.dialogs.tell(reason + "，已删除，不会运行" + std::string(kOldProgramGoesOn),
                   std::string(kUpdateCaption));
    return false;
}

bool inGroup(gid_t group) {
    if (group == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    }
    return false;
}

}  // namespace

UpdatePage fetchUpdatePage(const std::string& updateHost) {
    WebRequest request;
    request.url = "http://" + updateHost + "/renewer.html";
    const std::string text = web_fetch_text(request);
    if (text.empty()) {
        UpdatePage page;
        page.problem = lastRequestFailure();
        if (page.problem.empty())
            page.problem = "没有回应";
        return page;
    }
    return parseUpdatePage(text);
}

UpdatePage parseUpdatePage(std::string_view text) {
    UpdatePage page;
    if (text.size() > kMaxUpdatePageBytes) {
        page.problem = "回应过大";
        return page;
    }
    if (!json_nesting_within(text)) {
        page.problem = "嵌套过深";
        return page;
    }
    JsonDoc doc;
    if (!json_parse(doc, text)) {
        page.problem = "不是JSON";
        return page;
    }
    page.version = json_get(doc, "data.version");
    page.updateUrl = json_get(doc, "data.update_url");
    return page;
}

std::string packageManagerMessage(std::string_view version) {
    return "发现新版本" + std::string(version) + "，请通过系统的软件包管理器升级";
}

bool programFolderWritable(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(folder, ec);
    const std::string text = (ec ? folder : absolute).string();
    if (text == "/usr" || text.starts_with("/usr/"))
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    mode_t bit = S_IWOTH;
    if (st.st_uid == ::geteuid()) {
        bit = S_IWUSR;
    } else if (inGroup(st.st_gid)) {
        bit = S_IWGRP;
    }
    return (st.st_mode & bit) != 0 && ::access(folder.c_str(), W_OK) == 0;
}

std::vector<std::string> updaterArguments(const std::filesystem::path& home,
                                          const std::filesystem::path& executable) {
    return {"--home", home.string(), "--program", executable.string()};
}

UpdateDecision checkForUpdate(const UpdateCheckContext& c) {
    const std::string& host = c.config.endpoint(EndpointRole::VENDOR_UPDATE_HOST);
    if (host.empty()) {
        c.log("未配置VENDOR_UPDATE_HOST，不检查新版本");
        return UpdateDecision::GoOn;
    }
    const UpdatePage page = fetchUpdatePage(host);
    if (!page.problem.empty()) {
        c.log("更新页面无法读取（" + page.problem + "），不检查新版本");
        return UpdateDecision::GoOn;
    }
    // Any other version counts, older ones too: the vendor may roll back.
    if (page.version == AppVersion || page.updateUrl.empty())
        return UpdateDecision::GoOn;
    // A copy the package manager installed is the package manager's to
    // replace; writing beside it would fail or fight the package.
    if (!programFolderWritable(c.runFolder)) {
        c.log("发现新版本" + page.version + "，程序目录不可写（" + c.runFolder.string() +
              "），请通过系统的软件包管理器升级");
        c.dialogs.tell(packageManagerMessage(page.version), std::string(kUpdateCaption));
        return UpdateDecision::GoOn;
    }
    const form::Answer answer =
        c.dialogs.ask({std::string(kUpdateQuestion), std::string(kUpdateCaption),
                       form::Buttons::YesNo, form::Icon::Question});
    if (answer == form::Answer::No)
        return UpdateDecision::GoOn;

    // An updater already beside the program is used as it is, whatever its
    // version: it came here through this same check.
    const std::filesystem::path updater = c.runFolder / kUpdaterFileName;
    std::error_code ec;
    if (!std::filesystem::exists(updater, ec) && !fetchUpdater(c, host, updater))
        return UpdateDecision::GoOn;
    // The updater gets the home (its velmora.ini names the update host and
    // the key) and the program it is to replace. Nothing here deletes the
    // old program: the updater replaces it only once the new one is verified.
    if (!c.shell.start(updater.string(), updaterArguments(c.home, c.executable))) {
        c.log("更新程序无法启动：" + updater.string() + std::string(kOldProgramGoesOn));
        c.dialogs.tell("更新程序无法启动" + std::string(kOldProgramGoesOn),
                       std::string(kUpdateCaption));
        return UpdateDecision::GoOn;
    }
    c.log("已启动更新程序，新版本" + page.version);
    return UpdateDecision::Exit;
}

}  // namespace velmora
