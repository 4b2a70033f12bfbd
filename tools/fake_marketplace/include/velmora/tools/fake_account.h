#pragma once

// The fake platform as the program meets it after a login: its hosts as a
// deployment names them, and the fixture account's promotion positions.

#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/form/form_model.h"
#include "velmora/form/registry.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

// Every host of the fake, with its cookie domain and marketplace domains.
inline affiliate::MarketplaceEndpoints fakeEndpoints(const FakeMarketplace& market) {
    const MarketplaceHosts& h = market.hosts();
    affiliate::MarketplaceEndpoints e;
    e.publisherHost = h.publisher;
    e.affiliateCookieDomain = "union.test";
    e.itemHost = h.item;
    e.mallItemHost = h.mallItem;
    e.shopMobileHost = h.shopMobile;
    e.couponSiteHost = h.couponSite;
    e.marketDomain = "market.test";
    e.mallDomain = "mall.test";
    e.clickHost = std::string(kFakeClickHost);
    e.landingHost = h.landing;
    e.mobileApiHost = h.mobileApi;
    e.relayHost = h.relay;
    e.openApiRouter = "https://" + h.openApi + "/router/rest";
    return e;
}

// The fixture account's positions, WeChat 1001/2001 and QQ 1002/2002, in the
// session's PIDs and selected in the four guide and position combos.
inline void selectFixturePositions(form::FormModel& form, affiliate::SessionValues& session) {
    session.setWechatPid("mm_10_1001_2001");
    session.setQqPid("mm_10_1002_2002");
    const struct {
        form::ControlId combo;
        const char* name;
        long long value;
    } positions[] = {{ctl::组合框_微信导购, "微信导购", 1001},
                     {ctl::组合框_微信推广位, "微信推广位", 2001},
                     {ctl::组合框_通用导购, "通用导购", 1002},
                     {ctl::组合框_通用推广位, "通用推广位", 2002}};
    for (const auto& p : positions) {
        form.setItems(p.combo, {{p.name, p.value}});
        form.setSelection(p.combo, 0);
    }
}

}  // namespace velmora::tools
