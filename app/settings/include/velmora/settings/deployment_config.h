#pragma once

// The deployment's configuration: the outside hosts by role, the network
// options of the HTTP client and the few values a deployment supplies. It
// lives in "velmora.ini" in the program home, UTF-8 INI text:
//
//   [endpoints]   one key per role, named as the role (PUBLISHER_HOST=...);
//                 OPEN_API_ROUTER and IP_LOOKUP_URL are full URLs without a
//                 query, the others host names
//   [network]     ca_file = extra trusted CA certificates (PEM file)
//                 connect_to = HOST:PORT:ADDR:PORT, ... (curl's --connect-to)
//                 request_timeout = seconds a whole request may take (120)
//                 max_body_bytes = the largest answer taken, unpacked (32 MiB)
//   [deployment]  PushClientName, CredentialPassphrase, DefaultCredentials,
//                 FallbackPublicIp, ReportAccount,
//                 UpdatePublicKey (base64 of the vendor's 32-byte Ed25519
//                 key; without it no downloaded program is started),
//                 DesktopShellProcesses (comma-separated process names of
//                 file managers and launchers the updater refuses to be
//                 started from)
//   [desktop]     the chat clients' windows, which change between client
//                 versions: WeChatMainClass, WeChatMainTitle, WeChatChatClass,
//                 QQClass, QQTitleMarker, and client points as "x,y":
//                 WeChatInputPoint, WeChatSearchPoint, WeChatSearchFieldPoint,
//                 WeChatFirstChatPoint, WeChatDropPoint, QQMessagePoint,
//                 QQLinePoint
//   [onebot]      the OneBot 11 host for the monitor and QQ delivery:
//                 mode = forward (we connect to url, the default), reverse
//                 (the host connects to listen) or off;
//                 url = ws://HOST:PORT, listen = IP:PORT (reverse mode,
//                 e.g. 127.0.0.1:6700), access_token = the host's token
//                 (forward: sent on the handshake; reverse: required of the
//                 host; never logged)
//   [service]     velmora-service's HTTP API: listen = HOST:PORT
//                 (127.0.0.1:8650), allow_remote = true to listen on an
//                 address other than the loopback, monitor = the QQ group
//                 numbers (comma-separated) the service watches through the
//                 OneBot host from its start
//
// Section and key names are case-free. The program carries a default for
// every key, and a key present in the file replaces it, even with an empty
// value (which switches a role off). In [desktop] an empty or unreadable
// value keeps the default: a window without class matches nothing.
//
// Lines that cannot be read, unknown sections and keys and unreadable values
// are collected as log lines ("velmora.ini 第N行无法识别：…") for the start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/settings/program_home.h"

namespace velmora {

enum class EndpointRole {
    PUBLISHER_HOST,
    AFFILIATE_COOKIE_DOMAIN,
    LOGIN_HOST,
    ITEM_HOST,
    MALL_ITEM_HOST,
    MARKET_DOMAIN,
    MALL_DOMAIN,
    SHOP_MOBILE_HOST,
    CLICK_HOST,
    LANDING_HOST,
    MOBILE_API_HOST,
    OPEN_API_ROUTER,
    RELAY_HOST,
    COUPON_SITE_HOST,
    GROUP_LIST_HOST,
    IP_LOOKUP_URL,
    VENDOR_SITE,
    VENDOR_COLLECT_HOST,
    VENDOR_UPDATE_HOST,
    PUSH_SERVER,
};
inline constexpr std::size_t kEndpointRoleCount = 20;

// The role's key name, e.g. "PUBLISHER_HOST".
std::string_view roleName(EndpointRole role);
// The role of a key name, letter case ignored.
std::optional<EndpointRole> findRole(std::string_view name);

// What the HTTP client needs from [network] (applyNetworkSettings).
struct NetworkSettings {
    std::string caFile;
    std::vector<std::string> connectTo;
    long requestTimeoutSeconds = 120;
    std::size_t maxBodyBytes = std::size_t{32} << 20;
    friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

// Hands the values to the HTTP client's process-wide settings.
void applyNetworkSettings(const NetworkSettings& network);

struct WindowPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

// [desktop]: where the chat deliveries find the clients' windows and click.
struct ChatWindowSettings {
    std::string weChatMainClass = "WeChatMainWndForPC";
    std::string weChatMainTitle = "微信";
    std::string weChatChatClass = "ChatWnd";
    std::string qqClass = "TXGuiFoundation";
    std::string qqTitleMarker = "vs";
    WindowPoint weChatInput{300, 550};
    WindowPoint weChatSearch{238, 25};
    WindowPoint weChatSearchField{190, 27};
    WindowPoint weChatFirstChat{135, 94};
    WindowPoint weChatDrop{-90, 65};
    WindowPoint qqMessageInput{480, 634};
    WindowPoint qqLineInput{338, 634};
    friend bool operator==(const ChatWindowSettings&, const ChatWindowSettings&) = default;
};

// [onebot]: who connects, where, and the access token.
enum class OneBotMode { Forward, Reverse, Off };
struct OneBotConnection {
    std::string url;
    std::string accessToken;
    OneBotMode mode = OneBotMode::Forward;
    std::string listen;  // IP address ":" port; IPv6 in brackets
    friend bool operator==(const OneBotConnection&, const OneBotConnection&) = default;
};

// [service]: where velmora-service answers its HTTP API.
struct ServiceSettings {
    std::string listen = "127.0.0.1:8650";
    bool allowRemote = false;
    std::vector<std::int64_t> monitorGroups;
    friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

class DeploymentConfig {
  public:
    DeploymentConfig();  // the built-in defaults

    // The file of the program home over the defaults; a missing or
    // unreadable file gives the defaults.
    static DeploymentConfig load(const ProgramHome& home);
    // UTF-8 INI text over the defaults.
    static DeploymentConfig fromText(std::string_view utf8);

    const std::string& endpoint(EndpointRole role) const;
    bool roleEmpty(EndpointRole role) const { return endpoint(role).empty(); }

    const NetworkSettings& network() const { return network_; }

    const std::string& pushClientName() const { return pushClientName_; }
    const std::string& credentialPassphrase() const { return credentialPassphrase_; }
    // JSON text: {"list":[{"appkey":"...","appsecret":"..."}, ...]}.
    const std::string& defaultCredentials() const { return defaultCredentials_; }
    const std::string& fallbackPublicIp() const { return fallbackPublicIp_; }
    // The "account" of the delivery reports; empty by default.
    const std::string& reportAccount() const { return reportAccount_; }
    const std::string& updatePublicKey() const { return updatePublicKey_; }
    const std::vector<std::string>& desktopShellProcesses() const { return desktopShellProcesses_; }

    const ChatWindowSettings& chatWindows() const { return chatWindows_; }
    const OneBotConnection& oneBot() const { return oneBot_; }
    const ServiceSettings& service() const { return service_; }

    // Log lines for what the file held that the program could not use.
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    std::array<std::string, kEndpointRoleCount> endpoints_;
    NetworkSettings network_;
    std::string pushClientName_;
    std::string credentialPassphrase_;
    std::string defaultCredentials_;
    std::string fallbackPublicIp_;
    std::string reportAccount_;
    std::string updatePublicKey_;
    std::vector<std::string> desktopShellProcesses_;
    ChatWindowSettings chatWindows_;
    OneBotConnection oneBot_;
    ServiceSettings service_;
    std::vector<std::string> problems_;
};

}  // namespace velmora
