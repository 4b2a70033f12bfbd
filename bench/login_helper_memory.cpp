// login-helper-memory: what the login browser in a helper process costs a
// program that holds it. Prints the resident memory of this process (which
// links no Qt) before a login, while the helper shows a page, and after the
// window was hidden (the helper ended), and the helper's own memory with
// the browser engine's processes below it (RSS counts shared pages in every
// process, PSS shares them out).
//
//   login-helper-memory [--helper PATH] [--url URL]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "velmora/platform/helper_browser.h"

namespace {

using namespace std::chrono_literals;

// A "Field:   123 kB" line of a /proc file, in kB; 0 when missing.
long fieldKb(const std::filesystem::path& file, const std::string& field) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":"))
            return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

std::vector<long> withDescendants(long root) {
    std::map<long, long> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            parents[std::stol(name)] = fieldKb(entry.path() / "status", "PPid");
    }
    std::set<long> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            grew = (tree.count(parent) != 0 && tree.insert(pid).second) || grew;
    }
    return {tree.begin(), tree.end()};
}

struct Memory {
    long rssKb = 0;
    long pssKb = 0;
    int processes = 0;
};

Memory treeMemory(long root) {
    Memory m;
    for (const long pid : withDescendants(root)) {
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        m.rssKb += fieldKb(proc / "status", "VmRSS");
        m.pssKb += fieldKb(proc / "smaps_rollup", "Pss");
        ++m.processes;
    }
    return m;
}

long ownRssKb() {
    return fieldKb("/proc/self/status", "VmRSS");
}

double mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::HelperBrowserOptions options;
    options.program = velmora::platform::loginHelperProgram();
    std::string url =
        "data:text/html;charset=utf-8,<title>登录</title><form><input id=TPL_username_1>"
        "<input id=TPL_password_1 type=password><button>登录</button></form>";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--helper") == 0)
            options.program = argv[i + 1];
        else if (std::strcmp(argv[i], "--url") == 0)
            url = argv[i + 1];
    }
    const std::filesystem::path storage =
        std::filesystem::temp_directory_path() /
        ("velmora-login-memory-" + std::to_string(::getpid()));
    options.storage = storage;

    const long before = ownRssKb();
    velmora::platform::HelperProcessBrowser browser(options);
    browser.show();
    browser.navigate(url);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (browser.helperPid() != 0 && !browser.isLoaded() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    const long helper = browser.helperPid();
    if (helper == 0) {
        std::fprintf(stderr, "login-helper-memory: the helper did not start (%s)\n",
                     options.program.c_str());
        return 1;
    }
    // Let the engine settle after the page.
    std::this_thread::sleep_for(2s);
    const long during = ownRssKb();
    const Memory helperAlone = [&] {
        Memory m;
        m.rssKb = fieldKb("/proc/" + std::to_string(helper) + "/status", "VmRSS");
        m.pssKb = fieldKb("/proc/" + std::to_string(helper) + "/smaps_rollup", "Pss");
        m.processes = 1;
        return m;
    }();
    const Memory helperTree = treeMemory(helper);

    browser.hide();
    while (std::filesystem::exists("/proc/" + std::to_string(helper)) &&
           std::chrono::steady_clock::now() < end + 10s)
        std::this_thread::sleep_for(100ms);
    const long after = ownRssKb();
    std::filesystem::remove_all(storage);

    std::printf("| what | resident memory (MB) |\n|---|---|\n");
    std::printf("| holder before the first login | %.1f |\n", mb(before));
    std::printf("| holder while the helper shows a page | %.1f |\n", mb(during));
    std::printf("| holder between logins (helper ended) | %.1f |\n", mb(after));
    std::printf("| velmora-login-helper alone | RSS %.1f, PSS %.1f |\n", mb(helperAlone.rssKb),
                mb(helperAlone.pssKb));
    std::printf("| helper with the engine's processes below it (%d) | RSS %.1f, PSS %.1f |\n",
                helperTree.processes - 1, mb(helperTree.rssKb), mb(helperTree.pssKb));
    return 0;
}
