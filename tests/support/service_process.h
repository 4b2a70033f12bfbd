#pragma once

// velmora-service and its outside services as processes, for the service's
// tests and its bench: a child program with its standard error in a file,
// a free loopback port, the whole fake marketplace as a program, and a home
// logged in to it that sends to QQ only through a OneBot host.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/browser.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/settings.h"
#include "velmora/tools/fake_http.h"

namespace velmora::testing_support {

// A program started with its standard error in a file (its output dropped),
// in a process group of its own; killed at the end unless it has exited.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(err, 2);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, 1);
            ::setpgid(0, 0);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int s) const { ::kill(pid_, s); }
    // The exit status (128 + the signal for a killed one), or -1 when it has
    // not ended within the time.
    int waitExit(std::chrono::milliseconds within) {
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, within);
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

inline std::string readText(const std::filesystem::path& file) {
    Bytes text;
    readFileBytes(file, text);
    return text;
}

// A loopback port nobody listens on now (bound once, then let go).
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The program fake-marketplace with a state folder of its own.
class FakeMarketplaceProgram {
  public:
    explicit FakeMarketplaceProgram(const std::string& program)
        : child_({program, "--state-dir", dir_.path().string()}, dir_.path() / "stderr") {
        eventually([&] { return std::filesystem::exists(dir_.path() / "endpoints.ini"); },
                   std::chrono::seconds(20));
    }
    // The velmora.ini sections that point a program at it.
    std::string endpointsIni() const { return readText(dir_.path() / "endpoints.ini"); }
    // The browser engine's switches that take the login helper (which
    // inherits them) to the fake's hosts, its throwaway certificate accepted.
    std::string chromiumFlags() const {
        std::string rules = readText(dir_.path() / "browser-rules");
        while (!rules.empty() && (rules.back() == '\n' || rules.back() == '\r'))
            rules.pop_back();
        std::string flags = "--disable-gpu --no-proxy-server --ignore-certificate-errors "
                            "\"--host-resolver-rules=" + rules + "\"";
        if (::geteuid() == 0)
            flags = "--no-sandbox " + flags;
        return flags;
    }

  private:
    tools::TempDir dir_;
    Child child_;
};

// A home whose velmora.ini is `ini`, logged in to the fake (the account
// "demo", its session in the browser's cookie file), sending to QQ only
// with no pause but `singlePause` seconds between offers, the offers queued
// and QQ groups 111 "一群" and 222 "二群" chosen.
inline bool writeServiceHome(const std::filesystem::path& dir, const std::string& ini,
                             const std::vector<std::string>& offers,
                             std::string_view singlePause) {
    // The fake's session as its login leaves it, so that a test does not
    // wait on the login page in the browser engine (the login helper's own
    // tests log in through it); the service still checks it at its start.
    std::vector<platform::BrowserCookie> session(2);
    session[0].name = "cookie2";
    session[0].value = "live-session";
    session[1].name = "_tb_token_";
    session[1].value = "tok123";
    for (platform::BrowserCookie& c : session)
        c.domain = ".union.test";
    if (!writeFileAtomic(dir / "velmora.ini", ini) ||
        !platform::saveBrowserCookies(dir / "browser" / "cookies", session))
        return false;
    const ProgramHome programHome(dir);
    form::FormModel form;
    form.setChecked(ctl::选择框_快捷登录, false);
    form.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
    form.setText(ctl::编辑框_阿里妈妈账号, "demo");
    form.setText(ctl::编辑框_阿里妈妈密码, "demo-pass");
    form.setText(ctl::编辑框_单条间隔, std::string(singlePause));
    form.setText(ctl::编辑框_群消息间隔, "0");
    form.setText(ctl::编辑框_图文间隔, "0");
    form.setChecked(ctl::选择框_微信群发送, true);  // the service leaves it unticked
    form.setChecked(ctl::选择框_QQ群发送, true);
    // Relayed messages are taken without the link test.
    form.setChecked(ctl::选择框_发无链信息, true);
    for (const std::string& offer : offers)
        broadcast::appendPending(form, offer, broadcast::kKindCollected);
    const form::OperationLog log(form, systemClock());
    saveSettings(form, programHome, DeploymentConfig::load(programHome).credentialPassphrase(),
                 log);
    std::filesystem::create_directories(dir / "data");
    return writeFileAtomic(dir / "data" / "service-groups.txt", "111\t一群\n222\t二群\n");
}

}  // namespace velmora::testing_support
