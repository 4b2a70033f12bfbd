#include "velmora/plugin/monitor.h"

#include <map>

#include "velmora/common/config_file.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/common/text_ops.h"

namespace velmora::plugin {
PluginConfig parsePluginConfig(std::string_view text) {
    const ConfigSections ini = parseConfigText(text);
    PluginConfig config;
    const auto take = [&ini](const char* sectionName, const char* key, std::string& into) {
        const auto s = ini.find(sectionName);
        if (s == ini.end())
            return;
        const auto k = s->second.find(key);
        if (k != s->second.end())
            into = k->second.value;
    };
    take("endpoints", "shop_mobile_host", config.hosts.shopMobile);
    take("endpoints", "click_host", config.hosts.click);
    take("endpoints", "mall_item_host", config.hosts.mallItem);
    take("endpoints", "item_host", config.hosts.item);
    take("endpoints", "group_list_host", config.groupListHost);
    take("network", "ca_file", config.caFile);
    std::string connectTo;
    take("network", "connect_to", connectTo);
    config.connectTo = splitConfigList(connectTo);
    return config;
}

PluginConfig readPluginConfig(const std::filesystem::path& file) {
    Bytes text;
    if (!readFileBytes(file, text))
        return {};
    return parsePluginConfig(text);
}

MonitorPlugin::MonitorPlugin(HostApi& host, MessageBox messageBox, bridge::Timing timing,
                             Log log)
    : host_(host),
      messageBox_(std::move(messageBox)),
      log_(std::move(log)),
      failureLog_(log_ ? std::make_unique<HttpFailureLog>([this](std::string_view line) {
          this->log(line);
      })
                       : nullptr),
      groups_(std::make_shared<const WatchedGroups>()),
      config_(std::make_shared<const PluginConfig>()),
      server_(timing) {}

MonitorPlugin::~MonitorPlugin() {
    server_.stop();
    stopFetchers();
}

void MonitorPlugin::stopFetchers() {
    std::vector<std::thread> fetchers;
    {
        std::lock_guard lock(fetchMutex_);
        stopping_ = true;
        fetchQueued_ = 0;
        fetchers.swap(fetchers_);
    }
    fetchWake_.notify_all();
    // A fetch under way ends as a failed request within a second.
    for (std::thread& t : fetchers)
        t.join();
    std::lock_guard lock(fetchMutex_);
    stopping_ = false;
}

void MonitorPlugin::log(std::string_view line) const {
    if (log_)
        log_(line);
}

bool MonitorPlugin::startup(std::uint16_t port) {
    const std::string dir = host_.appDirectory();
    if (!dir.empty()) {
        // The host's folder text is UTF-8 here; a path made from a plain
        // string would read it in the system's code page on Windows.
        const std::filesystem::path folder(std::u8string(dir.begin(), dir.end()));
        PluginConfig config = readPluginConfig(folder / "velmora.ini");
        HttpSettings http = httpSettings();
        http.extraCaFile = config.caFile;
        http.connectTo = config.connectTo;
        http.maxBodyBytes = kMaxGroupListBytes;
        setHttpSettings(http);
        std::lock_guard lock(mutex_);
        config_ = std::make_shared<const PluginConfig>(std::move(config));
    }
    server_.setWorkerLimits(5, 20);
    if (server_.listen(
            port, [this](const bridge::ServerEvent& e) { onBridgeEvent(e); }, false))
        return true;
    if (messageBox_)
        messageBox_(std::string(kPortFailedBox));
    return false;
}

void MonitorPlugin::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled)
        return;
    // Every thread ends here, not at unload: on Windows a library's
    // destructors run under the loader lock, where joining a thread hangs.
    server_.stop();
    stopFetchers();
}

std::shared_ptr<const PluginConfig> MonitorPlugin::configSnapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void MonitorPlugin::setWatchedGroups(std::string_view items) {
    auto groups = std::make_shared<const WatchedGroups>(parseWatchedGroups(items));
    std::lock_guard lock(mutex_);
    groups_ = std::move(groups);
}

WatchedGroups MonitorPlugin::watchedGroups() const {
    std::lock_guard lock(mutex_);
    return *groups_;
}

void MonitorPlugin::onBridgeEvent(const bridge::ServerEvent& event) {
    if (event.kind == bridge::ServerEvent::Closed)
        return;
    currentClient_ = event.client;
    if (event.kind != bridge::ServerEvent::Data)
        return;
    const auto message = bridge::splitBridgeMessage(event.data);
    if (!message)
        return;
    if (message->key == bridge::kKeyGroupList)
        startFetch();
    else if (message->key == bridge::kKeyWatchGroups)
        setWatchedGroups(message->value);
}

void MonitorPlugin::startFetch() {
    {
        std::lock_guard lock(fetchMutex_);
        if (stopping_)
            return;
        if (fetchQueued_ < kFetchQueueLimit) {
            ++fetchQueued_;
            if (fetchers_.size() < kFetchWorkers)
                fetchers_.emplace_back([this] { fetchWorker(); });
            fetchWake_.notify_one();
            return;
        }
    }
    log(kFetchBusyLog);
    sendToCurrent(bridge::kKeyGroupList, "");
}

void MonitorPlugin::fetchWorker() {
    const RequestInterruption unloading([this] { return stopping_.load(); });
    std::unique_lock lock(fetchMutex_);
    for (;;) {
        fetchWake_.wait(lock, [this] { return stopping_ || fetchQueued_ > 0; });
        if (stopping_)
            return;
        --fetchQueued_;
        lock.unlock();
        fetchGroupList();
        lock.lock();
    }
}

void MonitorPlugin::fetchGroupList() {
    const std::string qq = std::to_string(host_.loginQQ());
    const std::string token = std::to_string(host_.csrfToken());
    WebRequest request;
    request.url = "http://" + configSnapshot()->groupListHost +
                  "/cgi-bin/get_group_list?uin=" + qq +
                  "&ua=Mozilla%2F5.0%20(Windows%20NT%206.1%3B%20WOW64%3B%20rv%3A24.0)%20Gecko%"
                  "2F20100101%20Firefox%2F24.0&random=0.029393406423685486&g_tk=" +
                  token;
    request.cookies = host_.cookies();
    const std::string answer = web_fetch_text(request);
    if (stopping_)
        return;
    sendToCurrent(bridge::kKeyGroupList, answer);
}

void MonitorPlugin::sendToCurrent(std::string_view key, std::string_view value) {
    // Without a client the send fails, silently.
    server_.send(currentClient_, bridge::encodeBridgeMessage(key, value));
}

void MonitorPlugin::groupMessage(std::int64_t fromGroup, std::int64_t fromQQ,
                                 std::string_view msgGbk) {
    relayGroupMessage(fromGroup, fromQQ, gbkToUtf8(msgGbk));
}

void MonitorPlugin::relayGroupMessage(std::int64_t fromGroup, std::int64_t fromQQ,
                                      std::string_view msg) {
    const auto config = configSnapshot();
    std::shared_ptr<const WatchedGroups> groups;
    {
        std::lock_guard lock(mutex_);
        groups = groups_;
    }
    for (const std::string& relayed : relayedTexts(msg, fromGroup, fromQQ, *groups, config->hosts))
        sendToCurrent(bridge::kKeyRelayed, relayed);
}

}  // namespace velmora::plugin
