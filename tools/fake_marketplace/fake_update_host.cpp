// fake_update_host: the vendor's update host of the fake marketplace as a
// program, for trying the update by hand. It serves the update page naming
// the version, the new program (and the updater) from files, and prints the
// velmora.ini lines that send the program to it. Runs until interrupted.
//
//   fake_update_host --version 1.37 --program FILE [--updater FILE]
//                    [--key KEY.pem [--signed-version V]]
//
// With --key it signs as the vendor does (tools/sign-release): the program
// as "velmora" of --signed-version (by default --version, the version the
// page names; another one shows a release passed off as another version),
// the updater as "renewer". Without it, each file's signature is the
// FILE.sig beside it, when there is one.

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
    std::string key;
    std::string signedVersion;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--version") == 0) {
            version = argv[i + 1];
        } else if (std::strcmp(argv[i], "--program") == 0) {
            program = argv[i + 1];
        } else if (std::strcmp(argv[i], "--updater") == 0) {
            updater = argv[i + 1];
        } else if (std::strcmp(argv[i], "--key") == 0) {
            key = argv[i + 1];
        } else if (std::strcmp(argv[i], "--signed-version") == 0) {
            signedVersion = argv[i + 1];
        }
    }
    if (version.empty() || program.empty()) {
        std::fprintf(stderr,
                     "usage: fake_update_host --version V --program FILE [--updater FILE]\n"
                     "                        [--key KEY.pem [--signed-version V]]\n");
        return 2;
    }
    // Block the stop signals before the server's threads start, so that
    // only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    if (signedVersion.empty())
        signedVersion = version;
    const std::string programBytes = fileOrEmpty(program);
    const std::string updaterBytes = fileOrEmpty(updater);
    std::string programSignature;
    std::string updaterSignature;
    if (key.empty()) {
        programSignature = fileOrEmpty(program + ".sig");
        updaterSignature = updater.empty() ? "" : fileOrEmpty(updater + ".sig");
    } else {
        using velmora::ReleaseIdentity;
        programSignature = velmora::tools::signRelease(
            key, ReleaseIdentity{std::string(velmora::kMainProgramName), signedVersion},
            programBytes);
        if (programSignature.empty()) {
            std::fprintf(stderr, "fake_update_host: cannot sign with %s\n", key.c_str());
            return 1;
        }
        if (!updaterBytes.empty()) {
            updaterSignature = velmora::tools::signRelease(
                key, ReleaseIdentity{std::string(velmora::kUpdaterProgramName), {}}, updaterBytes);
        }
    }

    velmora::tools::FakeMarketplace market;
    const std::string host = market.hosts().update;
    market.update([&](velmora::tools::MarketplaceState& s) {
        s.update.version = version;
        s.update.updateUrl = "http://" + host + velmora::tools::kFakeProgramPath;
        s.update.program = programBytes;
        s.update.programSignature = programSignature;
        s.update.updater = updaterBytes;
        s.update.updaterSignature = updaterSignature;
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
