#include "velmora/settings/deployment_config.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "velmora/common/config_file.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/common/numbers.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

constexpr std::array<std::string_view, kEndpointRoleCount> kRoleNames = {
    "PUBLISHER_HOST",     "AFFILIATE_COOKIE_DOMAIN",
    "LOGIN_HOST",         "ITEM_HOST",
    "MALL_ITEM_HOST",     "MARKET_DOMAIN",
    "MALL_DOMAIN",        "SHOP_MOBILE_HOST",
    "CLICK_HOST",         "LANDING_HOST",
    "MOBILE_API_HOST",    "OPEN_API_ROUTER",
    "RELAY_HOST",         "COUPON_SITE_HOST",
    "GROUP_LIST_HOST",    "IP_LOOKUP_URL",
    "VENDOR_SITE",        "VENDOR_COLLECT_HOST",
    "VENDOR_UPDATE_HOST", "PUSH_SERVER",
};

// The marketplace's and the affiliate platform's public hosts. The vendor's
// own services and the outside relays have no public default: a deployment
// names them or goes without.
constexpr std::array<std::string_view, kEndpointRoleCount> kDefaultEndpoints = {
    "pub.alimama.com",                     // PUBLISHER_HOST
    ".alimama.com",                        // AFFILIATE_COOKIE_DOMAIN
    "login.taobao.com",                    // LOGIN_HOST
    "item.taobao.com",                     // ITEM_HOST
    "detail.tmall.com",                    // MALL_ITEM_HOST
    "taobao.com",                          // MARKET_DOMAIN
    "tmall.com",                           // MALL_DOMAIN
    "shop.m.taobao.com",                   // SHOP_MOBILE_HOST
    "s.click.taobao.com",                  // CLICK_HOST
    "uland.taobao.com",                    // LANDING_HOST
    "h5api.m.taobao.com",                  // MOBILE_API_HOST
    "https://eco.taobao.com/router/rest",  // OPEN_API_ROUTER
                                           // the rest stay empty
};

constexpr std::string_view kDefaultPassphrase = "580917";
constexpr std::string_view kDefaultCredentials =
    R"({"list":[{"appkey":"07608992","appsecret":"5e0c7b39d24fa06e3b71c09d4a67f8e3"}]})";
constexpr std::string_view kDefaultFallbackIp = "127.0.0.1";
// File managers and launchers that start a program on a double click.
constexpr std::string_view kDefaultShellProcesses =
    "nautilus, dolphin, thunar, caja, pcmanfm, pcmanfm-qt, nemo, xfdesktop, plasmashell, "
    "gnome-shell, explorer.exe";

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The value with every control byte written out ("\0", "\x1B"), so a
// NUL does not cut the log line short and the marketer sees it is there.
std::string visibleControls(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// What a line looks like when quoted in the log: short, one line.
std::string shownLine(std::string_view line) {
    return truncateGbkBytes(visibleControls(sanitizeUtf8(line)), 60);
}

std::string lineProblem(int line, std::string_view what) {
    return "velmora.ini 第" + std::to_string(line) + "行无法识别：" + std::string(what);
}

bool holdsControl(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

// Values never shown in the log.
bool secretKey(std::string_view key) {
    return key == "access_token" || key == "credentialpassphrase" || key == "defaultcredentials";
}

ConfigSections parseIni(std::string_view text, std::vector<std::string>& problems) {
    std::vector<ConfigLineProblem> lines;
    ConfigSections out = parseConfigText(text, &lines);
    for (const ConfigLineProblem& line : lines)
        problems.push_back(lineProblem(line.line, shownLine(line.text)));
    // A NUL or another control byte in a value (a host name cut short at
    // the NUL by every C routine that sees it) is a bad line like any other:
    // named, and the value is not used.
    for (auto& [section, keys] : out) {
        for (auto it = keys.begin(); it != keys.end();) {
            if (!holdsControl(it->second.value)) {
                ++it;
                continue;
            }
            std::string what = "值含有控制字符 " + it->first;
            if (!secretKey(it->first))
                what += "=" + shownLine(it->second.value);
            problems.push_back(lineProblem(it->second.line, what));
            it = keys.erase(it);
        }
    }
    return out;
}

// The keys the program reads, by section, in lower case.
bool knownKey(std::string_view section, std::string_view key) {
    static const std::map<std::string, std::vector<std::string>> kKeys = {
        {"network", {"ca_file", "connect_to", "request_timeout", "max_body_bytes"}},
        {"deployment",
         {"pushclientname", "credentialpassphrase", "defaultcredentials", "fallbackpublicip",
          "reportaccount", "updatepublickey", "desktopshellprocesses"}},
        {"desktop",
         {"wechatmainclass", "wechatmaintitle", "wechatchatclass", "qqclass", "qqtitlemarker",
          "wechatinputpoint", "wechatsearchpoint", "wechatsearchfieldpoint", "wechatfirstchatpoint",
          "wechatdroppoint", "qqmessagepoint", "qqlinepoint"}},
        {"onebot", {"mode", "url", "listen", "access_token"}},
        {"service", {"listen", "allow_remote", "monitor"}},
    };
    if (section == "endpoints")
        return findRole(key).has_value();
    const auto it = kKeys.find(std::string(section));
    return it != kKeys.end() &&
           std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

// A whole positive number of at most 18 digits.
std::optional<long long> positiveNumber(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

// IP:PORT for a listener: an IPv4 address in four decimal parts, or an IPv6
// address in brackets, and a port from 1 to 65535.
bool listenAddress(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const auto port = positiveNumber(text.substr(colon + 1));
    if (!port || *port > 65535)
        return false;
    const std::string_view host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        std::size_t end = host.find('.', at);
        if (end == std::string_view::npos)
            end = host.size();
        const std::string_view part = host.substr(at, end - at);
        int value = 0;
        const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc() ||
            stop != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

// "x,y" with optional blanks; nothing for anything else.
std::optional<WindowPoint> parsePoint(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto number = [](std::string_view part) -> std::optional<int> {
        part = trim(part);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        return value;
    };
    const auto x = number(text.substr(0, comma));
    const auto y = number(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return WindowPoint{*x, *y};
}

}  // namespace

std::string_view roleName(EndpointRole role) {
    return kRoleNames[static_cast<std::size_t>(role)];
}

std::optional<EndpointRole> findRole(std::string_view name) {
    const std::string wanted = asciiLower(name);
    for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
        if (asciiLower(kRoleNames[i]) == wanted)
            return static_cast<EndpointRole>(i);
    }
    return std::nullopt;
}

DeploymentConfig::DeploymentConfig()
    : credentialPassphrase_(kDefaultPassphrase),
      defaultCredentials_(kDefaultCredentials),
      fallbackPublicIp_(kDefaultFallbackIp),
      desktopShellProcesses_(splitConfigList(kDefaultShellProcesses)) {
    for (std::size_t i = 0; i < kEndpointRoleCount; ++i)
        endpoints_[i] = kDefaultEndpoints[i];
}

DeploymentConfig DeploymentConfig::load(const ProgramHome& home) {
    Bytes text;
    if (!readFileBytes(home.deploymentFile(), text))
        return DeploymentConfig();
    return fromText(text);
}

DeploymentConfig DeploymentConfig::fromText(std::string_view utf8) {
    DeploymentConfig config;
    std::vector<std::string>& problems = config.problems_;
    const ConfigSections ini = parseIni(utf8, problems);
    // Unknown names are most often typing errors; the marketer learns of them
    // at start instead of wondering why a value has no effect.
    for (const auto& [name, keys] : ini) {
        for (const auto& [key, entry] : keys) {
            if (!knownKey(name, key))
                problems.push_back(lineProblem(entry.line, "未知的键 [" + name + "] " + key));
        }
    }
    const auto section =
        [&ini](std::string_view name) -> const std::map<std::string, ConfigValue>* {
        const auto it = ini.find(std::string(name));
        return it == ini.end() ? nullptr : &it->second;
    };
    if (const auto* endpoints = section("endpoints")) {
        for (const auto& [key, entry] : *endpoints) {
            if (const auto role = findRole(key))
                config.endpoints_[static_cast<std::size_t>(*role)] = entry.value;
        }
    }
    const auto find = [](const std::map<std::string, ConfigValue>* keys,
                         std::string_view key) -> const ConfigValue* {
        if (!keys)
            return nullptr;
        const auto it = keys->find(asciiLower(key));
        return it == keys->end() ? nullptr : &it->second;
    };
    const auto take = [&find](const std::map<std::string, ConfigValue>* keys, std::string_view key,
                              std::string& into) {
        if (const ConfigValue* entry = find(keys, key))
            into = entry->value;
    };
    const auto badValue = [&problems](const ConfigValue& entry, std::string_view key) {
        problems.push_back(
            lineProblem(entry.line, "值无效 " + std::string(key) + "=" + shownLine(entry.value)));
    };
    const auto* network = section("network");
    take(network, "ca_file", config.network_.caFile);
    std::string connectTo;
    take(network, "connect_to", connectTo);
    config.network_.connectTo = splitConfigList(connectTo);
    if (const ConfigValue* entry = find(network, "request_timeout")) {
        if (const auto seconds = positiveNumber(entry->value); seconds && *seconds <= 86400)
            config.network_.requestTimeoutSeconds = static_cast<long>(*seconds);
        else
            badValue(*entry, "request_timeout");
    }
    if (const ConfigValue* entry = find(network, "max_body_bytes")) {
        if (const auto bytes = positiveNumber(entry->value))
            config.network_.maxBodyBytes = static_cast<std::size_t>(*bytes);
        else
            badValue(*entry, "max_body_bytes");
    }

    const auto* deployment = section("deployment");
    take(deployment, "PushClientName", config.pushClientName_);
    take(deployment, "CredentialPassphrase", config.credentialPassphrase_);
    take(deployment, "DefaultCredentials", config.defaultCredentials_);
    take(deployment, "FallbackPublicIp", config.fallbackPublicIp_);
    take(deployment, "ReportAccount", config.reportAccount_);
    take(deployment, "UpdatePublicKey", config.updatePublicKey_);
    if (const ConfigValue* entry = find(deployment, "DesktopShellProcesses"))
        config.desktopShellProcesses_ = splitConfigList(entry->value);

    const auto* desktop = section("desktop");
    ChatWindowSettings& windows = config.chatWindows_;
    const auto name = [&](std::string_view key, std::string& into) {
        std::string value;
        take(desktop, key, value);
        if (!value.empty())
            into = value;
    };
    name("WeChatMainClass", windows.weChatMainClass);
    name("WeChatMainTitle", windows.weChatMainTitle);
    name("WeChatChatClass", windows.weChatChatClass);
    name("QQClass", windows.qqClass);
    name("QQTitleMarker", windows.qqTitleMarker);
    const auto point = [&](std::string_view key, WindowPoint& into) {
        const ConfigValue* entry = find(desktop, key);
        if (entry == nullptr || entry->value.empty())
            return;
        if (const auto p = parsePoint(entry->value))
            into = *p;
        else
            badValue(*entry, key);
    };
    point("WeChatInputPoint", windows.weChatInput);
    point("WeChatSearchPoint", windows.weChatSearch);
    point("WeChatSearchFieldPoint", windows.weChatSearchField);
    point("WeChatFirstChatPoint", windows.weChatFirstChat);
    point("WeChatDropPoint", windows.weChatDrop);
    point("QQMessagePoint", windows.qqMessageInput);
    point("QQLinePoint", windows.qqLineInput);

    const auto* oneBot = section("onebot");
    if (const ConfigValue* entry = find(oneBot, "url")) {
        // Only plain WebSocket: the host runs on the marketer's own machine.
        if (entry->value.empty() || entry->value.starts_with("ws://"))
            config.oneBot_.url = entry->value;
        else
            badValue(*entry, "url");
    }
    if (const ConfigValue* entry = find(oneBot, "mode")) {
        const std::string mode = asciiLower(trim(entry->value));
        if (mode == "forward")
            config.oneBot_.mode = OneBotMode::Forward;
        else if (mode == "reverse")
            config.oneBot_.mode = OneBotMode::Reverse;
        else if (mode == "off")
            config.oneBot_.mode = OneBotMode::Off;
        else
            badValue(*entry, "mode");
    }
    if (const ConfigValue* entry = find(oneBot, "listen")) {
        if (entry->value.empty() || listenAddress(entry->value))
            config.oneBot_.listen = entry->value;
        else
            badValue(*entry, "listen");
    }
    take(oneBot, "access_token", config.oneBot_.accessToken);

    const auto* service = section("service");
    take(service, "listen", config.service_.listen);
    if (const ConfigValue* entry = find(service, "allow_remote")) {
        if (entry->value == "true" || entry->value == "1")
            config.service_.allowRemote = true;
        else if (!entry->value.empty() && entry->value != "false" && entry->value != "0")
            badValue(*entry, "allow_remote");
    }
    if (const ConfigValue* entry = find(service, "monitor")) {
        std::vector<std::int64_t> groups;
        bool good = true;
        for (const std::string& part : splitConfigList(entry->value)) {
            const std::int64_t id = leadingInt(part);
            if (id <= 0 || std::to_string(id) != part)
                good = false;
            else
                groups.push_back(id);
        }
        if (good)
            config.service_.monitorGroups = std::move(groups);
        else
            badValue(*entry, "monitor");
    }
    return config;
}

const std::string& DeploymentConfig::endpoint(EndpointRole role) const {
    return endpoints_[static_cast<std::size_t>(role)];
}

void applyNetworkSettings(const NetworkSettings& network) {
    HttpSettings http = httpSettings();
    http.extraCaFile = network.caFile;
    http.connectTo = network.connectTo;
    http.requestTimeoutSeconds = network.requestTimeoutSeconds;
    http.maxBodyBytes = network.maxBodyBytes;
    setHttpSettings(http);
}

}  // namespace velmora
