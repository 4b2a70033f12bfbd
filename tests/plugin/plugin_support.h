#pragma once

// What the plug-in's tests share: a host of the test's own, a main
// program's end of the bridge, and a fixture that starts the plug-in with
// a velmora.ini of the test's choice. No fake web servers: the Windows build
// runs these too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/plugin/monitor.h"

namespace velmora::plugin::test_support {

using namespace std::chrono_literals;

constexpr bridge::Timing kFast{std::chrono::milliseconds(5), std::chrono::milliseconds(2000)};
const std::string kOffer =
    "纯棉T恤 券后49.9 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
    "https://item.taobao.com/item.htm?id=520001";

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
  public:
    ScratchDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-plugin-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class FakeHost final : public HostApi {
  public:
    std::string appDirectory() override { return dir; }
    std::int64_t loginQQ() override { return 20001; }
    std::int32_t csrfToken() override { return token; }
    std::string cookies() override { return "uin=o20001; skey=@Zk9xQ2"; }
    void setFatal(const std::string& text) override { fatal.push_back(text); }
    std::string dir;
    std::int32_t token = 5381;
    std::vector<std::string> fatal;
};

// A main program's end of the bridge that keeps what it receives.
struct Peer {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> got;         // UTF-8
    bridge::FramedClient client{kFast};  // last: closed before what its handler uses goes

    bool connect(std::uint16_t port) {
        return client.connect("127.0.0.1", port, [this](const bridge::ClientEvent& e) {
            std::lock_guard lock(mutex);
            got.push_back(e.kind == bridge::ClientEvent::Data ? gbkToUtf8(e.data) : "<closed>");
            cv.notify_all();
        });
    }
    void say(std::string_view text) { ASSERT_TRUE(client.send(utf8ToGbk(text))); }
    std::string next(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, within, [this] { return !got.empty(); }))
            return "<nothing>";
        std::string s = got.front();
        got.pop_front();
        return s;
    }
};

struct PluginFixture : ::testing::Test {
    ScratchDir app;
    FakeHost host;
    std::vector<std::string> boxes;
    std::mutex logMutex;
    std::vector<std::string> logs;
    std::unique_ptr<MonitorPlugin> plugin;

    std::size_t logged(std::string_view line) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line));
    }

    void start(std::string_view ini = "") {
        host.dir = app.path().string() + "/";
        ASSERT_TRUE(writeFileAtomic(app.path() / "velmora.ini", std::string(ini)));
        plugin = std::make_unique<MonitorPlugin>(
            host, [this](const std::string& text) { boxes.push_back(text); }, kFast,
            [this](std::string_view line) {
                std::lock_guard lock(logMutex);
                logs.emplace_back(line);
            });
        ASSERT_TRUE(plugin->startup(0));
        plugin->setEnabled(true);
    }
    // Waits until the plug-in holds the watched groups the peer sent.
    void waitForGroups(std::size_t count) {
        for (int i = 0; i < 500 && plugin->watchedGroups().size() != count; ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(plugin->watchedGroups().size(), count);
    }
};

}  // namespace velmora::plugin::test_support
