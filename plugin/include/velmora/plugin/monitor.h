#pragma once

// The group monitor inside the robot host: it serves the main program over
// the bridge, fetches the robot account's group list on request, and relays
// the offers posted in watched groups. The C exports (exports.cpp) drive one
// MonitorPlugin; tests drive it directly with a HostApi of their own.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/bridge/framed.h"
#include "velmora/common/http.h"
#include "velmora/plugin/group_filter.h"

namespace velmora::plugin {

inline constexpr std::string_view kAppInfo = "9,com.velmora.zoveza";
inline constexpr std::string_view kPortFailedBox = "端口开启失败，请重启酷Q！";
// Group-list requests wait in a short queue for a few fetching threads, so a
// peer that asks thousands of times while the group-list host hangs costs a
// bounded number of threads. A request that finds the queue full is answered
// at once as a failed one.
inline constexpr std::size_t kFetchWorkers = 2;
inline constexpr std::size_t kFetchQueueLimit = 8;
inline constexpr std::string_view kFetchBusyLog = "取群列表请求过多，已回空群列表";
// The group-list answer goes on to the main program unread; one larger than
// this is a failed request (the main program reads it with a nesting bound).
inline constexpr std::size_t kMaxGroupListBytes = std::size_t{4} << 20;
// The plug-in's own velmora.ini in its app directory: the same UTF-8 form as
// the main program's, [endpoints] for the roles above and GROUP_LIST_HOST,
// [network] ca_file and connect_to. A missing file gives the defaults.
struct PluginConfig {
    OfferHosts hosts;
    std::string groupListHost;  // no public default
    std::string caFile;
    std::vector<std::string> connectTo;
};
PluginConfig parsePluginConfig(std::string_view utf8);
PluginConfig readPluginConfig(const std::filesystem::path& file);

// What the plug-in asks of its host. Texts are UTF-8 here; the host speaks
// GBK and the implementation converts.
class HostApi {
  public:
    virtual ~HostApi() = default;
    virtual std::string appDirectory() = 0;  // ends with a separator
    virtual std::int64_t loginQQ() = 0;
    virtual std::int32_t csrfToken() = 0;
    virtual std::string cookies() = 0;
    virtual void setFatal(const std::string& text) = 0;
};

class MonitorPlugin {
  public:
    using MessageBox = std::function<void(const std::string&)>;
    // The plug-in's log lines (the host's output); request failures go
    // there too.
    using Log = std::function<void(std::string_view)>;

    MonitorPlugin(HostApi& host, MessageBox messageBox, bridge::Timing timing = {},
                  Log log = {});
    // Stops listening and waits for every thread the plug-in started.
    ~MonitorPlugin();
    MonitorPlugin(const MonitorPlugin&) = delete;
    MonitorPlugin& operator=(const MonitorPlugin&) = delete;

    // _eventStartup: reads velmora.ini from the app directory, then listens
    // with 5 to 20 workers and unserialised events; a port that cannot be
    // opened is reported in a message box, and the plug-in goes on without
    // a bridge.
    bool startup(std::uint16_t port = bridge::kBridgePort);
    // Disabling stops listening and ends every thread the plug-in started.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    std::uint16_t port() const { return server_.port(); }

    // _eventGroupMsg, texts in GBK as the host hands them over.
    void groupMessage(std::int64_t fromGroup, std::int64_t fromQQ, std::string_view msgGbk);

    void setWatchedGroups(std::string_view items);
    WatchedGroups watchedGroups() const;
    void relayGroupMessage(std::int64_t fromGroup, std::int64_t fromQQ, std::string_view msg);
    void fetchGroupList();

    const PluginConfig& config() const { return *configSnapshot(); }

  private:
    void onBridgeEvent(const bridge::ServerEvent& event);
    void startFetch();
    void fetchWorker();
    void stopFetchers();
    void log(std::string_view line) const;
    void sendToCurrent(std::string_view key, std::string_view value);
    std::shared_ptr<const PluginConfig> configSnapshot() const;

    HostApi& host_;
    MessageBox messageBox_;
    Log log_;
    std::unique_ptr<HttpFailureLog> failureLog_;  // with a log: request failures go there
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint64_t> currentClient_{0};

    mutable std::mutex mutex_;  // the two snapshots below
    std::shared_ptr<const WatchedGroups> groups_;
    std::shared_ptr<const PluginConfig> config_;

    // The fetching threads, started on the first requests, and the
    // requests waiting for them (each one a "取群列表" to answer).
    std::mutex fetchMutex_;
    std::condition_variable fetchWake_;
    std::vector<std::thread> fetchers_;
    std::size_t fetchQueued_ = 0;
    std::atomic<bool> stopping_{false};

    bridge::FramedServer server_;  // last: stopped first
};

}  // namespace velmora::plugin
