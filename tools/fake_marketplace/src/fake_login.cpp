#include "velmora/tools/fake_login.h"

namespace velmora::tools {
namespace {

CannedResponse htmlPage(std::string body) {
    CannedResponse r;
    r.body = std::move(body);
    r.contentType = "text/html;charset=utf-8";
    return r;
}

std::string display(bool shown) {
    return shown ? "block" : "none";
}

// Both boxes note their events in a hidden field that goes out with the form.
constexpr const char* kPageScript = R"(<script>
function note(box, kind) {
  var log = document.getElementById('field_events');
  var entry = box.id + ':' + kind;
  log.value = log.value ? log.value + ',' + entry : entry;
}
</script>)";

std::string box(const std::string& id, const std::string& name, const std::string& type, int top) {
    return "<input id=\"" + id + "\" name=\"" + name + "\" type=\"" + type +
           "\" style=\"position:absolute;left:60px;top:" + std::to_string(top) +
           "px;width:240px;height:28px\" onkeyup=\"note(this,'keyup')\" "
           "onblur=\"note(this,'blur')\" onchange=\"note(this,'change')\">";
}

}  // namespace

FakeLogin::FakeLogin(FakeMarketplace& market, std::string loginHost, std::string cookieDomain)
    : market_(market),
      host_(std::move(loginHost)),
      cookieDomain_(std::move(cookieDomain)),
      server_(FakeHttpServer::Options{true, host_}) {
    server_.on("/member/login.jhtml", [this](const RecordedRequest& request) {
        return request.method == "POST" ? submit(request) : loginPage(request);
    });
    market_.on(market_.hosts().publisher, "/member/login_ticket.htm",
               [this](const RecordedRequest& request, MarketplaceState& state) {
                   {
                       std::lock_guard lock(mutex_);
                       if (tickets_.erase(formField(request.query, "ticket")) == 0)
                           return redirectTo("https://" + host_ + "/member/login.jhtml?style=mini");
                       ++logins_;
                       state.sessionCookie = "cookie2=session-g" + std::to_string(generation_);
                   }
                   state.sessionLive = true;
                   CannedResponse r = redirectTo("/myunion.htm");
                   const std::string scope = "; Domain=" + cookieDomain_ + "; Path=/";
                   r.headers.emplace_back("Set-Cookie", state.sessionCookie + scope + "; HttpOnly");
                   r.headers.emplace_back("Set-Cookie", "_tb_token_=" + state.token + scope);
                   return r;
               });
}

FakeLogin::~FakeLogin() {
    // The marketplace's server may outlive this login; its ticket page uses it.
    market_.off(market_.hosts().publisher, "/member/login_ticket.htm");
    stop();
}

bool FakeLogin::start() {
    return server_.start();
}

void FakeLogin::stop() {
    server_.stop();
}

void FakeLogin::setScenario(FakeLoginScenario scenario) {
    std::lock_guard lock(mutex_);
    scenario_ = std::move(scenario);
}

void FakeLogin::dropSession() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    market_.update([](MarketplaceState& s) { s.sessionCookie = "cookie2=dropped"; });
}

int FakeLogin::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

std::string FakeLogin::lastFieldEvents() const {
    std::lock_guard lock(mutex_);
    return lastFieldEvents_;
}

CannedResponse FakeLogin::loginPage(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const bool quickAllowed = request.query.find("disableQuickLogin=true") == std::string::npos;
    const bool newer = request.query.find("newMini2=true") != std::string::npos;
    const bool quick = quickAllowed && scenario_.quickPanel;
    const bool qrCode = newer && scenario_.qrCodeFirst && !quick;

    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>登录</title>" +
                       std::string(kPageScript) +
                       "</head><body style=\"margin:0;width:360px;height:269px;overflow:hidden\">";
    html += "<div id=\"J_QuickLogin\" style=\"display:" + display(quick) +
            "\"><form method=\"post\" action=\"/member/login.jhtml\">"
            "<input type=\"hidden\" name=\"quick\" value=\"1\">"
            "<button id=\"J_SubmitQuick\" type=\"submit\" style=\"position:absolute;left:60px;"
            "top:210px;width:240px;height:36px\">快速登录</button></form></div>";
    html += "<div id=\"J_StaticForm\" style=\"display:" + display(!quick) +
            "\"><form method=\"post\" action=\"/member/login.jhtml\">"
            "<input type=\"hidden\" id=\"field_events\" name=\"field_events\" value=\"\">"
            "<input type=\"hidden\" id=\"qr_state\" name=\"qr_state\" value=\"" +
            (qrCode ? "covered" : "open") + "\">" +
            box("TPL_username_1", "TPL_username", "text", 50) +
            box("TPL_password_1", "TPL_password", "password", 90) +
            "<button id=\"J_SubmitStatic\" type=\"submit\" style=\"position:absolute;left:60px;"
            "top:130px;width:240px;height:36px\">登录</button></form></div>";
    // Covers the password form; the switch in its corner uncovers it.
    html += "<div id=\"J_QRCodeLogin\" style=\"display:" + display(qrCode) +
            ";position:absolute;left:0;top:0;width:360px;height:269px;background:#fff;"
            "z-index:10\">扫码登录<div id=\"J_QRSwitch\" style=\"position:absolute;left:280px;"
            "top:5px;width:30px;height:26px;background:#f60;cursor:pointer\" "
            "onclick=\"document.getElementById('J_QRCodeLogin').style.display='none';"
            "document.getElementById('qr_state').value='open'\">"
            "</div></div>";
    html += "</body></html>";
    return htmlPage(std::move(html));
}

CannedResponse FakeLogin::submit(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    bool accepted = false;
    if (formField(request.body, "quick") == "1") {
        accepted = scenario_.quickPanel;
    } else {
        lastFieldEvents_.clear();
        // "TPL_username_1:keyup,TPL_username_1:blur,..." grouped per box.
        const std::string events = formField(request.body, "field_events");
        for (const char* id : {"TPL_username_1", "TPL_password_1"}) {
            std::string kinds;
            std::size_t start = 0;
            while (start < events.size()) {
                std::size_t end = events.find(',', start);
                if (end == std::string::npos)
                    end = events.size();
                const std::string entry = events.substr(start, end - start);
                const std::string prefix = std::string(id) + ":";
                if (entry.starts_with(prefix))
                    kinds += (kinds.empty() ? "" : ",") + entry.substr(prefix.size());
                start = end + 1;
            }
            lastFieldEvents_ +=
                (lastFieldEvents_.empty() ? "" : ";") + std::string(id) + ":" + kinds;
        }
        // A form still under the QR-code panel cannot have been used.
        accepted = formField(request.body, "qr_state") == "open" &&
                   formField(request.body, "TPL_username") == scenario_.account &&
                   formField(request.body, "TPL_password") == scenario_.password;
    }
    if (!accepted) {
        return htmlPage(
            "<!DOCTYPE html><html><body><div id=\"J_Message\">账号或密码错误</div>"
            "</body></html>");
    }
    const std::string ticket = "t" + std::to_string(++ticketSerial_);
    tickets_.insert(ticket);
    return redirectTo("http://" + market_.hosts().publisher +
                      "/member/login_ticket.htm?ticket=" + ticket);
}

}  // namespace velmora::tools
