#include "velmora/console/console.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "velmora/broadcast/schedule.h"
#include "velmora/common/files.h"
#include "velmora/common/json_path.h"
#include "velmora/form/form_model.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/settings/program_home.h"
#include "velmora/sources/affiliate_search.h"
#include "velmora/sources/daily_import.h"
#include "velmora/sources/vendor_collection.h"
#include "velmora/stats/stats_queries.h"

namespace velmora::console {

using nlohmann::json;

namespace {

// How long a session's page waits for the core's thread (as the API does).
constexpr std::chrono::seconds kLoopWait{10};
// Cookie headers longer than this are not read.
constexpr std::size_t kMaxCookieHeader = 8192;
// The statistics' answer gives up after this.
constexpr std::chrono::seconds kStatsDeadline{5};

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string errorJson(std::string_view text) {
    return dump(json{{"error", std::string(text)}});
}

const std::string kBusy = errorJson("the assistant is busy; try again");

// The body as one JSON object; the shared reader caps the nesting first.
bool readObject(const httplib::Request& request, json& out) {
    JsonDoc bounded;
    if (!json_parse(bounded, request.body))
        return false;
    out = json::parse(request.body, nullptr, false);
    return out.is_object();
}

std::optional<std::uint64_t> queryNumber(const httplib::Request& request, const char* name,
                                         std::uint64_t fallback) {
    if (!request.has_param(name))
        return fallback;
    const std::string text = request.get_param_value(name);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A short text option of a body: absent leaves `into` alone; anything but a
// string (or a number, written as typed) of at most 1000 bytes is refused.
bool textOption(const json& body, const char* name, std::string& into) {
    const auto found = body.find(name);
    if (found == body.end())
        return true;
    if (found->is_number_integer())
        into = std::to_string(found->get<std::int64_t>());
    else if (found->is_string() && found->get_ref<const std::string&>().size() <= 1000)
        into = found->get<std::string>();
    else
        return false;
    return true;
}

bool flagOption(const json& body, const char* name, std::optional<bool>& into) {
    const auto found = body.find(name);
    if (found == body.end())
        return true;
    if (!found->is_boolean())
        return false;
    into = found->get<bool>();
    return true;
}

std::string_view contentType(std::string_view name) {
    if (name.ends_with(".html"))
        return "text/html; charset=utf-8";
    if (name.ends_with(".css"))
        return "text/css; charset=utf-8";
    if (name.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (name.ends_with(".svg"))
        return "image/svg+xml";
    if (name.ends_with(".png"))
        return "image/png";
    return "application/octet-stream";
}

// Pages and scripts come from this server only; nothing may frame them.
void securityHeaders(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; object-src 'none'; "
                   "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
}

std::string cellOf(const form::Row& row, std::size_t c) {
    return c < row.cells.size() ? row.cells[c] : std::string();
}

json rowsPage(const std::vector<form::Row>& rows, std::uint64_t offset, std::uint64_t limit,
              const std::function<json(const form::Row&)>& one) {
    json out = json::array();
    for (std::size_t i = offset; i < rows.size() && out.size() < limit; ++i)
        out.push_back(one(rows[i]));
    return json{{"total", rows.size()}, {"rows", std::move(out)}};
}

struct Category {
    form::ControlId box;
    const char* name;
};
const std::vector<Category>& categories() {
    static const std::vector<Category> list = {
        {ctl::选择框_女装, "女装"},       {ctl::选择框_男装, "男装"},
        {ctl::选择框_母婴, "母婴"},       {ctl::选择框_美食, "美食"},
        {ctl::选择框_美妆, "美妆"},       {ctl::选择框_数码家用, "数码家用"},
        {ctl::选择框_鞋包配饰, "鞋包配饰"}, {ctl::选择框_家居百货, "家居百货"},
        {ctl::选择框_车品文体, "车品文体"},
    };
    return list;
}

std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::string cookieValue(std::string_view header, std::string_view name) {
    if (header.size() > kMaxCookieHeader)
        return {};
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return {};
}

bool sameOrigin(std::string_view origin, std::string_view host) {
    if (host.empty() || origin.empty())
        return false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.starts_with(scheme) && origin.substr(scheme.size()) == host)
            return true;
    }
    return false;
}

std::string sessionCookie(std::string_view id) {
    std::string cookie = std::string(kSessionCookie) + "=" + std::string(id) +
                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=";
    cookie += id.empty() ? "0" : std::to_string(std::chrono::seconds(kSessionIdle).count());
    return cookie;
}

std::string nextScheduledStart(bool scheduleOn, std::string_view startText, TimePoint now) {
    if (!scheduleOn)
        return {};
    const int start = broadcast::secondsOfTimeOfDay(startText);
    const LocalTime local = toLocalTime(now);
    const int nowSeconds = local.hour * 3600 + local.minute * 60 + local.second;
    int ahead = start - nowSeconds;
    if (ahead <= 0)
        ahead += 24 * 3600;
    const LocalTime next = toLocalTime(now + std::chrono::seconds(ahead));
    return std::to_string(next.year) + "-" + twoDigits(next.month) + "-" + twoDigits(next.day) +
           " " + twoDigits(next.hour) + ":" + twoDigits(next.minute);
}

Console::Console(Core& core, std::string token, std::filesystem::path chartScript)
    : core_(core),
      token_(std::move(token)),
      chartScriptFile_(std::move(chartScript)),
      sessions_(core.clock()),
      limiter_(core.clock()) {}

std::optional<Console::Answer> Console::refuseSession(const httplib::Request& request,
                                                      bool changesState) {
    const std::string id = cookieValue(request.get_header_value("Cookie"), kSessionCookie);
    const std::optional<std::string> csrf = sessions_.find(id);
    if (!csrf)
        return Answer{401, errorJson("sign in first")};
    if (!changesState)
        return std::nullopt;
    if (!sameOrigin(request.get_header_value("Origin"), request.get_header_value("Host")))
        return Answer{403, errorJson("a request from another origin is refused")};
    if (!sameSecret(request.get_header_value(std::string(kCsrfHeader).c_str()), *csrf))
        return Answer{403, errorJson("the CSRF token is missing or wrong")};
    return std::nullopt;
}

service::ServiceApi::Admitter Console::admitter() {
    using Admission = service::ServiceApi::Admission;
    return [this](const httplib::Request& req, httplib::Response& res) {
        // Without the cookie it is a script's request: the API's own 401.
        if (cookieValue(req.get_header_value("Cookie"), kSessionCookie).empty())
            return Admission::Unknown;
        const bool changes = req.method != "GET" && req.method != "HEAD";
        const std::optional<Answer> refusal = refuseSession(req, changes);
        if (!refusal)
            return Admission::Admitted;
        res.status = refusal->status;
        res.set_content(refusal->json, "application/json");
        return Admission::Answered;
    };
}

std::optional<Console::Answer> Console::onLoop(std::function<Answer()> work) {
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(work));
    std::future<Answer> answer = task->get_future();
    core_.post([task] { (*task)(); });
    if (answer.wait_for(kLoopWait) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

Console::Answer Console::signIn(const httplib::Request& request, httplib::Response& response) {
    // A sign-in form posted from another site would sign the browser in to
    // this one: the Origin must be this server's too.
    if (!sameOrigin(request.get_header_value("Origin"), request.get_header_value("Host")))
        return {403, errorJson("a request from another origin is refused")};
    const std::string address = request.remote_addr;
    if (!limiter_.allowed(address)) {
        response.set_header("Retry-After", "60");
        return {429, errorJson("too many wrong tokens; wait a minute")};
    }
    json body;
    std::string given;
    if (readObject(request, body)) {
        const auto found = body.find("token");
        if (found != body.end() && found->is_string())
            given = found->get<std::string>();
    }
    if (token_.empty() || !sameSecret(given, token_)) {
        limiter_.failed(address);
        core_.log().appendLog("网页控制台登录失败（" + address + "）");
        return {401, errorJson("the token is wrong")};
    }
    const std::optional<Sessions::Issued> issued = sessions_.open();
    if (!issued)
        return {500, errorJson("no session could be made")};
    response.set_header("Set-Cookie", sessionCookie(issued->id));
    core_.log().appendLog("网页控制台已登录（" + address + "）");
    return {200, dump(json{{"csrf", issued->csrf}})};
}

Console::Answer Console::schedule() {
    form::FormModel& form = core_.form();
    const bool on = form.checked(ctl::选择框_启动定时);
    const broadcast::ScheduleFile file = broadcast::readScheduleFile(core_.home().scheduleFile());
    const std::string next = nextScheduledStart(on, file.start, core_.clock().now());
    return {200, dump(json{{"on", on},
                           {"start", file.start},
                           {"end", file.end},
                           {"nextStart", next.empty() ? json(nullptr) : json(next)}})};
}

Console::Answer Console::monitorState() {
    form::FormModel& form = core_.form();
    json groups = json::array();
    for (const form::Row& row : form.list(ctl::超级列表框_群对接).rows()) {
        groups.push_back({{"row", row.id},
                          {"name", cellOf(row, 1)},
                          {"number", cellOf(row, 2)},
                          {"sender", cellOf(row, 3)},
                          {"watched", row.checked}});
    }
    const bool started = form.caption(ctl::按钮_开始对接) != "开始监控";
    return {200, dump(json{
                     {"state", started ? "on" : "off"},
                     {"link", form.caption(ctl::标签_链接状态)},
                     {"source", form.checked(ctl::单选框_OneBot监控) ? "onebot" : "plugin"},
                     {"autoTransfer", form.checked(ctl::选择框_群对接自动推送)},
                     {"linkless", form.checked(ctl::选择框_发无链信息)},
                     {"groups", std::move(groups)},
                     {"rows", form.list(ctl::超级列表框_群监控).rowCount()},
                 })};
}

Console::Answer Console::monitorAction(std::string_view what) {
    const std::string action(what);
    return onLoop([this, action] {
               monitor::MonitorConsole& m = core_.monitor();
               const bool started = core_.form().caption(ctl::按钮_开始对接) != "开始监控";
               if (action == "refresh") {
                   if (started)
                       return Answer{409, errorJson("stop the monitor first")};
                   m.refreshGroupList();
               } else if (action == "start") {
                   if (started)
                       return Answer{409, errorJson("already monitoring")};
                   m.toggleMonitoring();
               } else {
                   if (!started)
                       return Answer{409, errorJson("not monitoring")};
                   m.toggleMonitoring();
               }
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, kBusy});
}

Console::Answer Console::monitorSettings(const httplib::Request& request) {
    json body;
    if (!readObject(request, body))
        return {400, errorJson("the body is not a JSON object")};
    std::optional<bool> autoTransfer;
    std::optional<bool> linkless;
    std::string source;
    if (!flagOption(body, "autoTransfer", autoTransfer) || !flagOption(body, "linkless", linkless) ||
        !textOption(body, "source", source) ||
        (!source.empty() && source != "onebot" && source != "plugin"))
        return {400, errorJson("autoTransfer and linkless are true or false, source onebot or plugin")};
    std::optional<std::vector<form::RowId>> watched;
    if (const auto found = body.find("watched"); found != body.end()) {
        if (!found->is_array() || found->size() > 10000)
            return {400, errorJson("\"watched\" must be an array of row ids")};
        watched.emplace();
        for (const json& item : *found) {
            if (!item.is_number_unsigned())
                return {400, errorJson("\"watched\" must be an array of row ids")};
            watched->push_back(item.get<form::RowId>());
        }
    }
    return onLoop([this, autoTransfer, linkless, source, watched] {
               form::FormModel& form = core_.form();
               const bool started = form.caption(ctl::按钮_开始对接) != "开始监控";
               if ((watched || !source.empty()) && started)
                   return Answer{409, errorJson("stop the monitor first")};
               if (autoTransfer)
                   form.setChecked(ctl::选择框_群对接自动推送, *autoTransfer);
               if (linkless)
                   form.setChecked(ctl::选择框_发无链信息, *linkless);
               if (!source.empty())
                   form.setChecked(source == "onebot" ? ctl::单选框_OneBot监控 : ctl::单选框_插件监控,
                                   true);
               if (watched) {
                   form::ListModel& list = form.list(ctl::超级列表框_群对接);
                   for (const form::Row& row : list.rows()) {
                       const bool tick = std::find(watched->begin(), watched->end(), row.id) !=
                                         watched->end();
                       if (row.checked != tick)
                           list.setChecked(row.id, tick);
                   }
               }
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, kBusy});
}

Console::Answer Console::monitorRows(const httplib::Request& request) {
    const auto offset = queryNumber(request, "offset", 0);
    const auto limit = queryNumber(request, "limit", 100);
    if (!offset || !limit || *limit > 1000)
        return {400, errorJson("offset and limit are whole numbers, limit at most 1000")};
    const std::vector<form::Row> rows = core_.form().list(ctl::超级列表框_群监控).rows();
    return {200, dump(rowsPage(rows, *offset, *limit, [](const form::Row& row) {
                return json{{"id", row.id}, {"text", cellOf(row, 1)}, {"push", cellOf(row, 2)}};
            }))};
}

Console::Answer Console::sourcesState() {
    form::FormModel& form = core_.form();
    json ticked = json::array();
    json all = json::array();
    for (const Category& c : categories()) {
        all.push_back(c.name);
        if (form.checked(c.box))
            ticked.push_back(c.name);
    }
    const json vendor{
        {"running", core_.vendorCollection().running()},
        {"progress", form.text(ctl::进度条_Velmora采集)},
        {"kind", form.checked(ctl::单选框_优惠券直播) ? "coupon" : "picks"},
        {"categories", std::move(ticked)},
        {"allCategories", std::move(all)},
        {"pages", form.text(ctl::编辑框_Velmora页数)},
        {"keyword", form.text(ctl::编辑框_搜索关键词_阿里1)},
    };
    const json affiliate{
        {"running", core_.affiliateSearch().running()},
        {"progress", form.text(ctl::进度条_阿里后台采集)},
        {"keyword", form.text(ctl::编辑框_搜索关键词_阿里)},
        {"catalogue", form.checked(ctl::单选框_联盟搜索) ? "general" : "qqhd"},
        {"priceLow", form.text(ctl::编辑框_价格低_阿里)},
        {"priceHigh", form.text(ctl::编辑框_价格高_阿里)},
        {"minCommission", form.text(ctl::编辑框_最低佣金_阿里)},
        {"minSales", form.text(ctl::编辑框_最低销量)},
        {"mall", form.checked(ctl::选择框_天猫_阿里)},
        {"shopCoupon", form.checked(ctl::选择框_店铺优惠券_阿里)},
        {"freeShipping", form.checked(ctl::选择框_包邮_阿里)},
        {"pages", form.text(ctl::编辑框_页数_阿里)},
    };
    const json daily{
        {"running", core_.dailyImport().running()},
        {"progress", form.text(ctl::进度条_导入)},
        {"file", form.text(ctl::编辑框_文件路径)},
        {"start", form.text(ctl::编辑框_起始数)},
        {"end", form.text(ctl::编辑框_结尾数)},
    };
    return {200, dump(json{{"vendor", vendor},
                           {"affiliate", affiliate},
                           {"import", daily},
                           {"collected", form.list(ctl::超级列表框_采集).rowCount()},
                           {"imported", form.list(ctl::超级列表框_大数据).rowCount()}})};
}

Console::Answer Console::startSource(std::string_view which, const httplib::Request& request) {
    json body;
    if (!readObject(request, body))
        return {400, errorJson("the body is not a JSON object")};
    const std::string source(which);
    const auto badOptions = Answer{400, errorJson("an option has the wrong type")};
    if (source == "vendor") {
        std::string kind, pages, keyword;
        if (!textOption(body, "kind", kind) || !textOption(body, "pages", pages) ||
            !textOption(body, "keyword", keyword))
            return badOptions;
        std::optional<std::vector<std::string>> chosen;
        if (const auto found = body.find("categories"); found != body.end()) {
            if (!found->is_array() || found->size() > categories().size())
                return badOptions;
            chosen.emplace();
            for (const json& item : *found) {
                if (!item.is_string())
                    return badOptions;
                chosen->push_back(item.get<std::string>());
            }
        }
        const bool hasKeyword = body.contains("keyword");
        return onLoop([this, kind, pages, keyword, chosen, hasKeyword] {
                   if (core_.vendorCollection().running())
                       return Answer{409, errorJson("a collection is under way")};
                   form::FormModel& form = core_.form();
                   if (kind == "coupon" || kind == "picks")
                       form.setChecked(kind == "coupon" ? ctl::单选框_优惠券直播 : ctl::单选框_精选推荐,
                                       true);
                   if (chosen) {
                       for (const Category& c : categories())
                           form.setChecked(c.box, std::find(chosen->begin(), chosen->end(), c.name) !=
                                                      chosen->end());
                   }
                   if (!pages.empty())
                       form.setText(ctl::编辑框_Velmora页数, pages);
                   if (hasKeyword)
                       form.setText(ctl::编辑框_搜索关键词_阿里1, keyword);
                   core_.vendorCollection().onCollectClicked();
                   return Answer{200, "{}"};
               })
            .value_or(Answer{503, kBusy});
    }
    if (source == "affiliate") {
        struct Texts {
            const char* name;
            form::ControlId box;
            std::string value;
            bool given = false;
        };
        std::vector<Texts> texts = {{"keyword", ctl::编辑框_搜索关键词_阿里, {}, false},
                                    {"priceLow", ctl::编辑框_价格低_阿里, {}, false},
                                    {"priceHigh", ctl::编辑框_价格高_阿里, {}, false},
                                    {"minCommission", ctl::编辑框_最低佣金_阿里, {}, false},
                                    {"minSales", ctl::编辑框_最低销量, {}, false},
                                    {"pages", ctl::编辑框_页数_阿里, {}, false}};
        for (Texts& t : texts) {
            t.given = body.contains(t.name);
            if (!textOption(body, t.name, t.value))
                return badOptions;
        }
        struct Flags {
            const char* name;
            form::ControlId box;
            std::optional<bool> value;
        };
        std::vector<Flags> flags = {{"mall", ctl::选择框_天猫_阿里, std::nullopt},
                                    {"shopCoupon", ctl::选择框_店铺优惠券_阿里, std::nullopt},
                                    {"freeShipping", ctl::选择框_包邮_阿里, std::nullopt}};
        for (Flags& f : flags) {
            if (!flagOption(body, f.name, f.value))
                return badOptions;
        }
        std::string catalogue;
        if (!textOption(body, "catalogue", catalogue))
            return badOptions;
        return onLoop([this, texts, flags, catalogue] {
                   if (core_.affiliateSearch().running())
                       return Answer{409, errorJson("a search is under way")};
                   form::FormModel& form = core_.form();
                   for (const Texts& t : texts) {
                       if (t.given)
                           form.setText(t.box, t.value);
                   }
                   for (const Flags& f : flags) {
                       if (f.value)
                           form.setChecked(f.box, *f.value);
                   }
                   if (catalogue == "general" || catalogue == "qqhd")
                       form.setChecked(catalogue == "general" ? ctl::单选框_联盟搜索 : ctl::单选框_鹊桥搜索,
                                       true);
                   if (form.text(ctl::编辑框_搜索关键词_阿里).empty())
                       return Answer{400, errorJson("请输入要搜索的关键词！")};
                   core_.affiliateSearch().onSearchClicked();
                   return Answer{200, "{}"};
               })
            .value_or(Answer{503, kBusy});
    }
    std::string file, start, end;
    if (!textOption(body, "file", file) || !textOption(body, "start", start) ||
        !textOption(body, "end", end))
        return badOptions;
    return onLoop([this, file, start, end] {
               if (core_.dailyImport().running())
                   return Answer{409, errorJson("an import is under way")};
               form::FormModel& form = core_.form();
               if (!file.empty())
                   form.setText(ctl::编辑框_文件路径, file);
               if (!start.empty()) {
                   form.setText(ctl::编辑框_起始数, start);
                   core_.dailyImport().onStartEdited();
               }
               if (!end.empty())
                   form.setText(ctl::编辑框_结尾数, end);
               core_.dailyImport().onImportClicked();
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, kBusy});
}

Console::Answer Console::transfer(std::string_view which) {
    const bool collected = which == "collected";
    return onLoop([this, collected] {
               form::FormModel& form = core_.form();
               const form::ControlId list = collected ? ctl::超级列表框_采集 : ctl::超级列表框_大数据;
               if (form.list(list).rowCount() == 0)
                   return Answer{409, errorJson("the list is empty")};
               // Every row, as ticking "全选" and pressing "添加到群发列表" does.
               form.setChecked(collected ? ctl::选择框_全选_采集 : ctl::选择框_全选_大数据, true);
               form.list(list).setAllChecks(true);
               core_.router().fire(collected ? ctl::按钮_转推送列表_采集 : ctl::按钮_转推送列表_大数据);
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, kBusy});
}

Console::Answer Console::stats() {
    stats::QueryOptions options;
    options.deadline = kStatsDeadline;
    const stats::StatsQueryResult r =
        stats::queryStats(core_.home().dataFolder() / "stats.db", core_.clock().now(), options);
    if (!r.ok)
        return {503, errorJson("the statistics could not be read: " + r.error)};
    const stats::StatsSnapshot& s = r.snapshot;
    const auto named = [](const std::vector<stats::NamedCount>& list) {
        json out = json::array();
        for (const stats::NamedCount& n : list)
            out.push_back({{"name", n.name}, {"count", n.count}});
        return out;
    };
    json days = json::array();
    for (const stats::DayTotals& d : s.days) {
        days.push_back({{"day", stats::dayText(d.day)},
                        {"sent", d.sent},
                        {"deliveries", d.deliveries},
                        {"skipped", d.skipped},
                        {"relayed", d.relayed},
                        {"pushed", d.pushed}});
    }
    return {200, dump(json{{"today", stats::dayText(s.today)},
                           {"sentByHourToday", s.sentByHourToday},
                           {"sentByHourYesterday", s.sentByHourYesterday},
                           {"groupsToday", named(s.groupsToday)},
                           {"skipReasonsToday", named(s.skipReasonsToday)},
                           {"days", std::move(days)},
                           {"conversionsToday", s.conversionsToday},
                           {"successfulToday", s.successfulToday},
                           {"successShare", s.successShare()},
                           {"sentToday", s.sentToday},
                           {"skippedToday", s.skippedToday}})};
}

bool Console::chartScript(std::string& bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(chartScriptFile_, ec);
    if (ec || size > kMaxChartScriptBytes)
        return false;
    Bytes text;
    if (!readFileBytes(chartScriptFile_, text))
        return false;
    bytes = std::move(text);
    return true;
}

void Console::mount(httplib::Server& server) {
    // An answer's head and body go out as two writes: without this, the
    // body waits for the browser's delayed acknowledgement (some 40 ms).
    server.set_tcp_nodelay(true);
    const auto reply = [](httplib::Response& res, const Answer& a) {
        res.status = a.status;
        res.set_content(a.json, "application/json");
    };
    const auto asset = [](httplib::Response& res, std::string_view name) {
        for (const EmbeddedAsset& a : embeddedAssets()) {
            if (a.name != name)
                continue;
            securityHeaders(res);
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(a.bytes), std::string(contentType(name)));
            return true;
        }
        return false;
    };
    server.Get("/", [asset](const httplib::Request&, httplib::Response& res) {
        asset(res, "index.html");
    });
    server.Get("/assets/chart.js", [this](const httplib::Request&, httplib::Response& res) {
        std::string bytes;
        if (!chartScript(bytes)) {
            res.status = 404;
            res.set_content("// Chart.js (libjs-chart.js) is not installed\n", "text/javascript");
            return;
        }
        res.set_header("Cache-Control", "max-age=86400");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(bytes, "text/javascript; charset=utf-8");
    });
    server.Get(R"(/assets/([A-Za-z0-9_.-]+))", [asset](const httplib::Request& req, httplib::Response& res) {
        if (!asset(res, req.matches[1].str()))
            res.status = 404;
    });

    server.Post("/console/signin", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, signIn(req, res));
    });
    server.Get("/console/session", [this, reply](const httplib::Request& req, httplib::Response& res) {
        const std::string id = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
        const std::optional<std::string> csrf = sessions_.find(id);
        res.set_header("Cache-Control", "no-store");
        reply(res, csrf ? Answer{200, dump(json{{"csrf", *csrf}})}
                        : Answer{401, errorJson("sign in first")});
    });
    server.Post("/console/signout", [this, reply](const httplib::Request& req, httplib::Response& res) {
        if (const std::optional<Answer> refusal = refuseSession(req, true)) {
            reply(res, *refusal);
            return;
        }
        sessions_.close(cookieValue(req.get_header_value("Cookie"), kSessionCookie));
        res.set_header("Set-Cookie", sessionCookie(""));
        reply(res, {200, "{}"});
    });

    // The console's /api endpoints; ServiceApi's gate stands before them.
    server.Get("/api/schedule", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, schedule());
    });
    server.Get("/api/monitor", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, monitorState());
    });
    server.Put("/api/monitor", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, monitorSettings(req));
    });
    for (const char* what : {"start", "stop", "refresh"}) {
        server.Post(std::string("/api/monitor/") + what,
                    [this, reply, what](const httplib::Request&, httplib::Response& res) {
                        reply(res, monitorAction(what));
                    });
    }
    server.Get("/api/monitor/rows", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, monitorRows(req));
    });
    server.Get("/api/sources", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, sourcesState());
    });
    for (const char* which : {"vendor", "affiliate", "import"}) {
        server.Post(std::string("/api/sources/") + which,
                    [this, reply, which](const httplib::Request& req, httplib::Response& res) {
                        reply(res, startSource(which, req));
                    });
    }
    for (const char* which : {"collected", "imported"}) {
        server.Post(std::string("/api/sources/") + which + "/transfer",
                    [this, reply, which](const httplib::Request&, httplib::Response& res) {
                        reply(res, transfer(which));
                    });
    }
    server.Get("/api/stats", [this, reply](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        reply(res, stats());
    });
    server.Get("/api/stats.csv", [this](const httplib::Request&, httplib::Response& res) {
        stats::QueryOptions options;
        options.deadline = kStatsDeadline;
        const stats::StatsQueryResult r = stats::queryStats(
            core_.home().dataFolder() / "stats.db", core_.clock().now(), options);
        if (!r.ok) {
            res.status = 503;
            res.set_content(errorJson("the statistics could not be read"), "application/json");
            return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"velmora-stats-" +
                                                  stats::dayText(r.snapshot.today) + ".csv\"");
        res.set_header("Cache-Control", "no-store");
        res.set_content(stats::statsCsv(r.snapshot), "text/csv; charset=utf-8");
    });
}

}  // namespace velmora::console
