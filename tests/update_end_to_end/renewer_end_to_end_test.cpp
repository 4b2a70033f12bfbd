// The update end to end: the version check as the program runs it (real
// processes started through the desktop shell) fetches the real renewer from
// the fake update host, and renewer, reading the home it was given, replaces
// the program and starts the new one under the old name. The renewer runs
// on Qt's offscreen platform.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "../updater/update_fixture.h"
#include "eventually.h"
#include "velmora/common/files.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/settings/update_check.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// The new release: records how it was started, then ends.
constexpr const char* kNewProgram =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$0\" \"$@\" >\"$dir/started.tmp\" && mv \"$dir/started.tmp\" "
    "\"$dir/started\"\n";
constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

class RenewerEndToEndTest : public UpdateSiteTest {
  protected:
    void SetUp() override {
        UpdateSiteTest::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        program = runFolder.path() / "velmora";
        ASSERT_TRUE(writeFileAtomic(program, kOldProgram));
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // The home the program was started with: only its velmora.ini leads
        // renewer to the update host and the key.
        ASSERT_TRUE(writeFileAtomic(
            home.path() / "velmora.ini",
            "[endpoints]\nVENDOR_UPDATE_HOST=" + market.hosts().update +
                "\n[network]\nconnect_to=" + market.hosts().update +
                ":80:127.0.0.1:" + std::to_string(market.port()) +
                "\n[deployment]\nUpdatePublicKey=" + ReleaseKey::shared().publicKey() + "\n"));
        Bytes renewer;
        ASSERT_TRUE(readFileBytes(VELMORA_RENEWER, renewer));
        market.update([&](tools::MarketplaceState& s) {
            s.update.version = "1.37";
            s.update.updateUrl = address(tools::kFakeProgramPath);
            s.update.updater = renewer;
            s.update.updaterSignature =
                tools::signRelease(ReleaseKey::shared().keyFile(), {"renewer", ""}, renewer);
        });
    }

    void TearDown() override {
        // A renewer still showing its box belongs to this test: end it.
        const platform::ProcFsProcesses processes;
        for (const auto& p : processes.list()) {
            std::error_code ec;
            const auto exe =
                std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec);
            if (!ec && exe == runFolder.path() / "renewer")
                ::kill(static_cast<pid_t>(p.pid), SIGKILL);
        }
        UpdateSiteTest::TearDown();
    }

    UpdateDecision accept() {
        dialogs.setNextAnswer(form::Answer::Yes);
        return checkForUpdate(
            {config(), dialogs, log, desktopShell, runFolder.path(), program, home.path()});
    }

    void serveRelease(const std::string& signedVersion) {
        market.update([&](tools::MarketplaceState& s) {
            s.update.program = kNewProgram;
            s.update.programSignature = tools::signRelease(ReleaseKey::shared().keyFile(),
                                                           {"velmora", signedVersion}, kNewProgram);
        });
    }

    std::string text(const std::filesystem::path& file) const {
        Bytes bytes;
        readFileBytes(file, bytes);
        return bytes;
    }

    platform::DesktopShell desktopShell;
    tools::TempDir home;
    std::filesystem::path program;
};

TEST_F(RenewerEndToEndTest,
       AcceptingRunsRenewerAgainstTheHomeAndStartsTheNewProgramUnderTheOldName) {
    serveRelease("1.37");

    ASSERT_EQ(accept(), UpdateDecision::Exit);

    const auto started = runFolder.path() / "started";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }, 60s))
        << "the new program never started";
    EXPECT_EQ(text(started), program.string() + "\n--home\n" + home.path().string() + "\n");
    EXPECT_EQ(text(program), kNewProgram);
    EXPECT_EQ(text(runFolder.path() / "Velmora助手v1.37"), kNewProgram);
    EXPECT_FALSE(std::filesystem::exists(runFolder.path() / "velmora.previous"));
}

TEST_F(RenewerEndToEndTest, ARefusedReleaseLeavesTheOldProgramInPlaceAndRunnable) {
    serveRelease("1.00");  // an old release offered as 1.37

    ASSERT_EQ(accept(), UpdateDecision::Exit);

    // Refused once its signature was fetched and the download deleted.
    const auto part = runFolder.path() / "Velmora助手v1.37.part";
    ASSERT_TRUE(eventually(
        [&] {
            return !market.requestsTo(market.hosts().update, "/release/velmora.sig").empty() &&
                   !std::filesystem::exists(part);
        },
        60s));
    EXPECT_FALSE(std::filesystem::exists(runFolder.path() / "Velmora助手v1.37"));
    EXPECT_FALSE(std::filesystem::exists(runFolder.path() / "started"));
    EXPECT_EQ(text(program), kOldProgram);
    // Still runnable.
    FILE* out = ::popen(("'" + program.string() + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_STREQ(line, "old\n");
}

}  // namespace
}  // namespace velmora::testing
