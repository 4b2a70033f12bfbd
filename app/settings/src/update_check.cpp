#include "velmora/settings/update_check.h"

#include <unistd.h>

#include <system_error>

#include "velmora/common/files.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/release_signature.h"

namespace velmora {
namespace {

// Fetches the updater to a private name and puts it in place only when its
// signature checks out. Tells the marketer and the log why when not.
bool fetchUpdater(const UpdateCheckContext& c, const std::string& host,
                  const std::filesystem::path& updater) {
    const std::string address = "http://" + host + "/renewer.exe";
    WebRequest request;
    request.url = address;
    const Bytes bytes = web_fetch_bytes(request);
    if (bytes.empty()) {
        c.log("更新程序下载失败：" + address);
        c.dialogs.tell("更新程序下载失败，请稍后再试。", std::string(kUpdateCaption));
        return false;
    }
    std::filesystem::path part = updater;
    part += ".part-" + std::to_string(::getpid());
    if (!writeFileAtomic(part, bytes)) {
        c.log("更新程序无法保存：" + updater.string());
        c.dialogs.tell("更新程序无法保存到程序目录。", std::string(kUpdateCaption));
        return false;
    }
    const ReleaseCheck check =
        installSignedProgram(part, updater, address + ".sig", c.config.updatePublicKey());
    if (check == ReleaseCheck::Verified)
        return true;
    const std::string reason = releaseCheckReason(check);
    c.log("更新程序" + std::string(kUpdaterFileName) + "未通过签名校验（" + reason +
          "），已删除，不会运行");
    c.dialogs.tell(reason + "，已删除，不会运行。", std::string(kUpdateCaption));
    return false;
}

}  // namespace

UpdatePage fetchUpdatePage(const std::string& updateHost) {
    WebRequest request;
    request.url = "http://" + updateHost + "/renewer.html";
    return parseUpdatePage(web_fetch_text(request));
}

UpdatePage parseUpdatePage(std::string_view text) {
    JsonDoc page;
    if (!json_parse(page, text))
        return {};
    return {json_get(page, "data.version"), json_get(page, "data.update_url")};
}

UpdateDecision checkForUpdate(const UpdateCheckContext& c) {
    const std::string& host = c.config.endpoint(EndpointRole::VENDOR_UPDATE_HOST);
    if (host.empty()) {
        c.log("未配置VENDOR_UPDATE_HOST，不检查新版本");
        return UpdateDecision::GoOn;
    }
    const UpdatePage page = fetchUpdatePage(host);
    // Any other version counts, older ones too: the vendor may roll back.
    if (page.version == AppVersion || page.updateUrl.empty())
        return UpdateDecision::GoOn;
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
        return UpdateDecision::Exit;
    if (!c.shell.start(updater.string(), {})) {
        c.log("更新程序无法启动：" + updater.string());
        return UpdateDecision::Exit;
    }
    c.log("已启动更新程序，新版本" + page.version);
    if (!scheduleSelfDelete(c.shell, c.executable, c.runFolder / kSelfDeleteScriptName))
        c.log("旧程序的清理脚本无法启动，请手动删除：" + c.executable.string());
    return UpdateDecision::Exit;
}

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (const char ch : text) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    out += '\'';
    return out;
}

std::string selfDeleteScript(const std::filesystem::path& executable,
                             const std::filesystem::path& script) {
    return "sleep 1\n"
           "rm -f -- " +
           shellQuote(executable.string()) +
           "\n"
           "rm -f -- " +
           shellQuote(script.string()) + "\n";
}

bool scheduleSelfDelete(platform::Shell& shell, const std::filesystem::path& executable,
                        const std::filesystem::path& script) {
    if (!writeFileAtomic(script, selfDeleteScript(executable, script)))
        return false;
    return shell.start("/bin/sh", {script.string()});
}

}  // namespace velmora
