#pragma once

// The process-wide values of the marketer's platform session. Many threads
// read them while a login, a session check or a platform request replaces
// them; each value is replaced whole and read as a copy, so a reader never
// sees half of a write. The cookie text is a secret: it goes to the platform
// and nowhere else (never into the log).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/http.h"

namespace velmora::affiliate {

template <typename T>
class SharedValue {
  public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

class SessionValues {
  public:
    // SessionCookies: the Cookie header of every platform request.
    std::string cookies() const { return cookies_.get(); }
    void setCookies(std::string cookies) { cookies_.set(std::move(cookies)); }

    // SessionToken: the `_tb_token_` of the last live session check.
    std::string token() const { return token_.get(); }
    void setToken(std::string token) { token_.set(std::move(token)); }

    // OpenPlatformCredentials: entries "appkey|appsecret".
    std::vector<std::string> openPlatformCredentials() const { return credentials_.get(); }
    void setOpenPlatformCredentials(std::vector<std::string> credentials) {
        credentials_.set(std::move(credentials));
    }

    // WeChatPid and QQPid: the PIDs of the two channels' chosen promotion
    // positions, set whenever the marketer picks another position.
    std::string wechatPid() const { return wechatPid_.get(); }
    void setWechatPid(std::string pid) { wechatPid_.set(std::move(pid)); }
    std::string qqPid() const { return qqPid_.get(); }
    void setQqPid(std::string pid) { qqPid_.set(std::move(pid)); }

  private:
    SharedValue<std::string> cookies_;
    SharedValue<std::string> token_;
    SharedValue<std::vector<std::string>> credentials_;
    SharedValue<std::string> wechatPid_;
    SharedValue<std::string> qqPid_;
};

// web_fetch_text with the session's cookie text, which is then replaced by
// the merge with the answer's cookies.
std::string fetchTextWithSession(SessionValues& session, WebRequest& request);

}  // namespace velmora::affiliate
