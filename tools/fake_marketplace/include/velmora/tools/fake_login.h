#pragma once

// The marketplace's mini login pages, for the login window's tests. The pages
// are served over HTTPS (a throwaway certificate) on the login host; a
// correct form submit redirects to a ticket address on the publisher host of
// a FakeMarketplace, which sets the session cookies on the affiliate cookie
// domain (the session cookie HttpOnly, `_tb_token_` plain) and makes that
// session the one the platform accepts.
//
//   login      /member/login.jhtml   the three page variants (GET) and the
//                                     form submits (POST)
//   publisher  /member/login_ticket.htm
//
// Page layout, in the 360×269 browser: the QR-code switch at (280..310,
// 5..31), the password form's button at (60..300, 130..166), the quick-login
// button at (60..300, 210..246).

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

struct FakeLoginScenario {
    std::string account = "marketer";
    std::string password = "s3cret!";
    // The Wangwang client is running: pages that allow it show the
    // quick-login panel (and hide the password form).
    bool quickPanel = false;
    // The newer pages show the QR-code panel over the password form until
    // its switch is clicked.
    bool qrCodeFirst = false;
};

class FakeLogin {
  public:
    // Registers the ticket address on the marketplace's publisher host.
    explicit FakeLogin(FakeMarketplace& market, std::string loginHost = "login.market.test",
                       std::string cookieDomain = "union.test");
    ~FakeLogin();
    FakeLogin(const FakeLogin&) = delete;
    FakeLogin& operator=(const FakeLogin&) = delete;

    bool start();
    void stop();
    const std::string& host() const { return host_; }
    int port() const { return server_.port(); }
    std::string caFile() const { return server_.caFile(); }

    void setScenario(FakeLoginScenario scenario);
    // Ends the platform session: the cookie the browser holds is no longer
    // accepted, and the next login issues another one.
    void dropSession();

    int logins() const;
    // The events the page saw on its two boxes before the last password
    // submit, "TPL_username_1:keyup,blur,change;TPL_password_1:...".
    std::string lastFieldEvents() const;
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

  private:
    CannedResponse loginPage(const RecordedRequest& request);
    CannedResponse submit(const RecordedRequest& request);

    FakeMarketplace& market_;
    std::string host_;
    std::string cookieDomain_;
    FakeHttpServer server_;

    mutable std::mutex mutex_;
    FakeLoginScenario scenario_;
    std::set<std::string> tickets_;
    int ticketSerial_ = 0;
    int generation_ = 1;
    int logins_ = 0;
    std::string lastFieldEvents_;
};

}  // namespace velmora::tools
