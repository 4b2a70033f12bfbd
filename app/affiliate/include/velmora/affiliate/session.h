#pragma once

// The marketer's session on the affiliate platform, as the send loop needs
// it: a way to ask for a new login and a way to see whether one is alive.

namespace velmora::affiliate {

class AffiliateSession {
  public:
    virtual ~AffiliateSession() = default;
    // Starts a new login; returns without waiting for it.
    virtual void requestRelogin() = 0;
    // True while the platform accepts the session.
    virtual bool checkSession() = 0;
};

}  // namespace velmora::affiliate
