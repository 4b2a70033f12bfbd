// fake_update_host: the vendor's update host of the fake marketplace as a
// program, for trying the update by hand. It serves the update page naming
// the version, the new program (and the updater) from files, each with the
// signature beside it (FILE.sig, from tools/sign-release) when there is one,
// and prints the velmora.ini lines that send the program to it. Runs until
// interrupted.
//
//   fake_update_host --version 1.37 --program FILE [--updater FILE]

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "velmora/common/files.h"
#include "velmora/tools/fake_marketplace.h"

namespace {

std::string fileOrEmpty(const std::string& path) {
    velmora::Bytes bytes;
    if (!path.empty())
        velmora::readFileBytes(path, bytes);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string version;
    std::string program;
    std::string updater;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--version") == 0) {
            version = argv[i + 1];
        } else if (std::strcmp(argv[i], "--program") == 0) {
            program = argv[i + 1];
        } else if (std::strcmp(argv[i], "--updater") == 0) {
            updater = argv[i + 1];
        }
    }
    if (version.empty() || program.empty()) {
        std::fprintf(stderr,
                     "usage: fake_update_host --version V --program FILE [--updater FILE]\n");
        return 2;
    }
    // Block the stop signals before the server's threads start, so that
    // only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    velmora::tools::FakeMarketplace market;
    const std::string host = market.hosts().update;
    market.update([&](velmora::tools::MarketplaceState& s) {
        s.update.version = version;
        s.update.updateUrl = "http://" + host + velmora::tools::kFakeProgramPath;
        s.update.program = fileOrEmpty(program);
        s.update.programSignature = fileOrEmpty(program + ".sig");
        s.update.updater = fileOrEmpty(updater);
        s.update.updaterSignature = updater.empty() ? "" : fileOrEmpty(updater + ".sig");
    });
    if (!market.start()) {
        std::fprintf(stderr, "fake_update_host: the server did not start\n");
        return 1;
    }
    std::printf("[endpoints]\nVENDOR_UPDATE_HOST=%s\n[network]\nconnect_to=%s:80:127.0.0.1:%d\n",
                host.c_str(), host.c_str(), market.port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
