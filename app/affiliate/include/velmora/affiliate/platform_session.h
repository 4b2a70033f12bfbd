#pragma once

// The send loop's view of the marketer's session: the session check against
// the platform, and a re-login request. The login window that a re-login
// opens is not part of this build yet; until it is, a request only says so
// in the log, and the session comes back when the cookie store holds a live
// session again (the send loop keeps checking).

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/session.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/form/operation_log.h"

namespace velmora::affiliate {

class PlatformSession final : public AffiliateSession {
  public:
    PlatformSession(MarketplaceEndpoints endpoints, const CookieSource& cookies,
                    SessionValues& values, const form::OperationLog& log)
        : endpoints_(std::move(endpoints)), cookies_(cookies), values_(values), log_(log) {}

    void requestRelogin() override;
    bool checkSession() override;

  private:
    MarketplaceEndpoints endpoints_;
    const CookieSource& cookies_;
    SessionValues& values_;
    const form::OperationLog& log_;
};

}  // namespace velmora::affiliate
