#include "velmora/service_api/service_api.h"

#include "velmora/stats/stats_queries.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>

#include "velmora/affiliate/login.h"
#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/common/files.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/conversion/conversion.h"
#include "velmora/delivery/onebot_chat_delivery.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/onebot/onebot_client.h"
#include "velmora/onebot/protocol.h"
#include "velmora/settings/app_version.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/settings.h"
#include "velmora/stats/stats_queries.h"

namespace velmora::service {

using nlohmann::json;

namespace {

std::string base64Url(const unsigned char* bytes, std::size_t n) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

bool tokenText(std::string_view text) {
    if (text.size() < 32)
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string errorJson(std::string_view text) {
    return dump(json{{"error", std::string(text)}});
}

// A non-negative whole number of the query, or the fallback when absent;
// nullopt for anything else.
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

// The body as one JSON object. The shared reader goes first: it caps the
// nesting before anything walks the text; the typed reading comes after.
bool readObject(const httplib::Request& request, json& out) {
    JsonDoc bounded;
    if (!json_parse(bounded, request.body))
        return false;
    out = json::parse(request.body, nullptr, false);
    return out.is_object();
}

bool wholeNumber(std::string_view text, std::int64_t& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string randomSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return base64Url(bytes, sizeof bytes);
}

std::string loadOrMakeToken(const ProgramHome& home) {
    const std::filesystem::path file = home.dataFolder() / "service-token";
    Bytes text;
    if (readFileBytes(file, text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (tokenText(text)) {
            // A token readable by others is no secret: keep it to the owner.
            ::chmod(file.c_str(), 0600);
            return text;
        }
    }
    std::string token = randomSecret();
    if (token.empty())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(home.dataFolder(), ec);
    if (!writePrivateFileAtomic(file, token + "\n"))
        return {};
    return token;
}

bool tokenMatches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view kBearer = "Bearer ";
    if (token.empty() || !authorization.starts_with(kBearer))
        return false;
    const std::string_view given = authorization.substr(kBearer.size());
    // The length is no secret (every token has the same); the bytes are.
    if (given.size() != token.size())
        return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool parseListen(std::string_view listen, std::string& host, int& port) {
    std::string_view h;
    std::string_view p;
    if (listen.starts_with('[')) {
        const std::size_t close = listen.find("]:");
        if (close == std::string_view::npos)
            return false;
        h = listen.substr(1, close - 1);
        p = listen.substr(close + 2);
    } else {
        const std::size_t colon = listen.rfind(':');
        if (colon == std::string_view::npos || listen.find(':') != colon)
            return false;
        h = listen.substr(0, colon);
        p = listen.substr(colon + 1);
    }
    std::int64_t value = 0;
    if (h.empty() || !wholeNumber(p, value) || value < 1 || value > 65535)
        return false;
    host = std::string(h);
    port = static_cast<int>(value);
    return true;
}

bool isLoopback(std::string_view host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

LogLines::LogLines(form::FormModel& form, Sink sink) : form_(form), sink_(std::move(sink)) {
    form_.subscribe(this, [](const form::FormModel::Snapshot&) {});
}

LogLines::~LogLines() {
    form_.unsubscribe(this);
}

void LogLines::controlChanged(const form::ControlChange& change) {
    if (change.id != ctl::编辑框_运行日志 || change.property != form::Property::Text ||
        !change.appendedOnly)
        return;
    std::lock_guard lock(mutex_);
    partial_ += change.text;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string_view line(partial_.data() + start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        add(line);
    }
    partial_.erase(0, start);
}

void LogLines::add(std::string_view text) {
    if (sink_)
        sink_(text);
    lines_.push_back({next_++, std::string(text)});
    if (lines_.size() > kKept)
        lines_.pop_front();
}

std::vector<LogLines::Line> LogLines::after(std::uint64_t after, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines_) {
        if (out.size() >= limit)
            break;
        if (l.n > after)
            out.push_back(l);
    }
    return out;
}

std::vector<SelectedGroup> loadSelectedGroups(const ProgramHome& home) {
    std::vector<SelectedGroup> groups;
    Bytes text;
    if (!readFileBytes(home.dataFolder() / "service-groups.txt", text))
        return groups;
    std::size_t start = 0;
    while (start < text.size() && groups.size() < 10000) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const std::size_t tab = line.find('\t');
        std::int64_t id = 0;
        if (tab != std::string_view::npos && wholeNumber(line.substr(0, tab), id))
            groups.push_back({id, std::string(line.substr(tab + 1))});
        start = end + 1;
    }
    return groups;
}

bool saveSelectedGroups(const ProgramHome& home, const std::vector<SelectedGroup>& groups) {
    std::string text;
    for (const SelectedGroup& g : groups)
        text += std::to_string(g.id) + "\t" + g.name + "\n";
    return writeFileAtomic(home.dataFolder() / "service-groups.txt", text);
}

void showSelectedGroups(Core& core, const std::vector<SelectedGroup>& groups) {
    core.deliveryLock().runAndWait([&] {
        std::vector<std::vector<std::string>> rows;
        for (const SelectedGroup& g : groups)
            rows.push_back({std::to_string(rows.size() + 1), g.name, "", "0"});
        form::ListModel& list = core.form().list(ctl::超级列表框_QQ群_模拟);
        core.qqTargets().clear();
        list.reset(std::move(rows));
        for (std::size_t i = 0; i < groups.size(); ++i)
            core.qqTargets().set(list.idAt(i), delivery::oneBotTarget(groups[i].id));
    });
}

QueueKeeper::QueueKeeper(Core& core)
    : core_(core), due_(std::make_shared<std::atomic<bool>>(false)) {
    core_.form().subscribe(this, [](const form::FormModel::Snapshot&) {});
}

QueueKeeper::~QueueKeeper() {
    core_.form().unsubscribe(this);
}

void QueueKeeper::listChanged(form::ControlId list, const form::ListChange&) {
    if (list != ctl::超级列表框_待推送列表 || due_->exchange(true))
        return;
    // Called under the model's lock: the save itself goes to the core's thread.
    core_.post([this, due = due_] {
        due->store(false);
        if (!saveQueue(core_.form(), core_.home()))
            core_.log().appendLog("保存待发列表失败：" + core_.home().queueFile().string());
    });
}

ServiceApi::ServiceApi(Core& core, const LogLines& log, std::string token)
    : core_(core), log_(log), token_(std::move(token)) {}

std::optional<ServiceApi::Answer> ServiceApi::onLoop(std::function<Answer()> work) {
    // The work outlives a wait that gave up: it owns what it answers into.
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(work));
    std::future<Answer> answer = task->get_future();
    core_.post([task] { (*task)(); });
    if (answer.wait_for(kLoopWait) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

ServiceApi::Answer ServiceApi::status() {
    form::FormModel& form = core_.form();
    const bool loggedIn = form.caption(ctl::标签_登录状态) == "已登录";
    const std::string account = form.text(ctl::编辑框_阿里妈妈账号);
    std::string login = "failed";
    if (core_.login().loginInProgress())
        login = "logging_in";
    else if (loggedIn)
        login = "logged_in";
    else if (account.empty())
        login = "logged_out";

    std::string sending = "idle";
    switch (core_.sending().state()) {
        case broadcast::SendState::Running:
            sending = "sending";
            break;
        case broadcast::SendState::Paused:
            sending = "paused";
            break;
        case broadcast::SendState::WaitingForWindow:
            sending = "scheduled";
            break;
        case broadcast::SendState::Idle:
            if (form.checked(ctl::选择框_启动定时))
                sending = "scheduled";
            break;
    }
    // Today's counters from the statistics (as of the writer's last batch);
    // the sent list's counts, since the start, when they cannot be read.
    std::int64_t sent = 0;
    std::int64_t skipped = 0;
    const stats::StatsQueryResult today =
        stats::queryStats(core_.home().dataFolder() / "stats.db", core_.clock().now(),
                          {std::chrono::seconds(2), {}});
    if (today.ok) {
        sent = today.snapshot.sentToday;
        skipped = today.snapshot.skippedToday;
    } else {
        for (const form::Row& row : form.list(ctl::超级列表框_已推送列表).rows()) {
            const auto cell = [&](std::size_t c) {
                return c < row.cells.size() ? std::string_view(row.cells[c]) : std::string_view();
            };
            if (cell(broadcast::kSentSendState) == broadcast::kStateSent)
                ++sent;
            else if (cell(broadcast::kSentStatus) != conversion::kStatusConverted &&
                     cell(broadcast::kSentStatus) != conversion::kStatusTextOnly)
                ++skipped;
        }
    }

    const onebot::OneBotClient& oneBot = core_.oneBot();
    const std::string mode(onebot::modeName(oneBot.mode()));
    const std::string oneBotState(onebot::stateName(oneBot.state()));

    const json answer{
        {"version", std::string(AppVersion)},
        {"login", {{"state", login}, {"account", account}}},
        {"sending", {{"state", sending}, {"sentToday", sent}, {"skippedToday", skipped}}},
        {"onebot", {{"mode", mode}, {"state", oneBotState}}},
        {"monitor", {{"state", core_.monitor().monitoring() ? "on" : "off"}}},
        {"queue", {{"pending", form.list(ctl::超级列表框_待推送列表).rowCount()}}},
    };
    return {200, dump(answer)};
}

ServiceApi::Answer ServiceApi::queue(const httplib::Request& request) {
    const auto offset = queryNumber(request, "offset", 0);
    const auto limit = queryNumber(request, "limit", 100);
    if (!offset || !limit || *limit > 1000)
        return {400, errorJson("offset and limit are whole numbers, limit at most 1000")};
    const std::vector<form::Row> rows = core_.form().list(ctl::超级列表框_待推送列表).rows();
    json out = json::array();
    for (std::size_t i = *offset; i < rows.size() && out.size() < *limit; ++i) {
        const form::Row& row = rows[i];
        const auto cell = [&](std::size_t c) { return c < row.cells.size() ? row.cells[c] : ""; };
        out.push_back({{"id", row.id},
                       {"text", cell(broadcast::kPendingOfferText)},
                       {"state", cell(broadcast::kPendingQueueState)},
                       {"source", cell(broadcast::kPendingSourceKind)}});
    }
    return {200, dump(json{{"total", rows.size()}, {"rows", std::move(out)}})};
}

ServiceApi::Answer ServiceApi::addToQueue(const httplib::Request& request) {
    json body;
    if (!readObject(request, body))
        return {400, errorJson("the body is not a JSON object")};
    const auto found = body.find("text");
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return {400, errorJson("\"text\" must be a non-empty string")};
    const std::string text = found->get<std::string>();
    return onLoop([this, text] {
               const form::RowId id = broadcast::appendPending(core_.form(), text, kApiSource);
               return Answer{200, dump(json{{"id", id}})};
           })
        .value_or(Answer{503, errorJson("the assistant is busy; try again")});
}

ServiceApi::Answer ServiceApi::removeFromQueue(const httplib::Request& request) {
    std::int64_t id = 0;
    if (!wholeNumber(request.matches[1].str(), id) || id <= 0)
        return {400, errorJson("the row id is a whole number")};
    return onLoop([this, id] {
               const bool removed = broadcast::removeRow(core_.form(), ctl::超级列表框_待推送列表,
                                                         static_cast<form::RowId>(id));
               return removed ? Answer{200, "{}"} : Answer{404, errorJson("no such row")};
           })
        .value_or(Answer{503, errorJson("the assistant is busy; try again")});
}

ServiceApi::Answer ServiceApi::sending(std::string_view what) {
    const std::string action(what);
    return onLoop([this, action] {
               broadcast::SendController& s = core_.sending();
               const broadcast::SendState state = s.state();
               const bool idle = state == broadcast::SendState::Idle;
               if (action == "start") {
                   if (!idle)
                       return Answer{409, errorJson("already sending")};
                   s.onStartClicked();
               } else if (action == "stop") {
                   if (idle)
                       return Answer{409, errorJson("not sending")};
                   s.onStartClicked();
               } else if (action == "pause") {
                   if (state != broadcast::SendState::Running)
                       return Answer{409, errorJson("not sending")};
                   s.onPauseClicked();
               } else {
                   if (state != broadcast::SendState::Paused)
                       return Answer{409, errorJson("not paused")};
                   s.onPauseClicked();
               }
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, errorJson("the assistant is busy; try again")});
}

ServiceApi::Answer ServiceApi::groups() {
    // The host is asked each time, so a reconnected host's list is current;
    // while it cannot answer, the last list it gave stands.
    onebot::OneBotClient& oneBot = core_.oneBot();
    std::vector<SelectedGroup> host;
    bool asked = false;
    if (oneBot.configured() && oneBot.ensureConnected()) {
        const onebot::CallResult r = oneBot.call("get_group_list", "{}");
        if (r.ok) {
            asked = true;
            for (const onebot::GroupInfo& g : onebot::parseGroupList(r.answer.dataJson))
                host.push_back({g.id, g.name});
        }
    }
    std::lock_guard lock(groupsMutex_);
    if (asked)
        hostGroups_ = host;
    const std::vector<SelectedGroup> selected = loadSelectedGroups(core_.home());
    json out = json::array();
    for (const SelectedGroup& g : hostGroups_) {
        const bool chosen = std::any_of(selected.begin(), selected.end(),
                                        [&](const SelectedGroup& s) { return s.id == g.id; });
        out.push_back({{"id", g.id}, {"name", g.name}, {"selected", chosen}});
    }
    return {200, dump(json{{"groups", std::move(out)}})};
}

ServiceApi::Answer ServiceApi::selectGroups(const httplib::Request& request) {
    json body;
    if (!readObject(request, body))
        return {400, errorJson("the body is not a JSON object")};
    const auto found = body.find("selected");
    if (found == body.end() || !found->is_array())
        return {400, errorJson("\"selected\" must be an array of group ids")};
    if (found->size() > 10000)
        return {400, errorJson("too many groups")};
    std::vector<SelectedGroup> chosen;
    {
        std::lock_guard lock(groupsMutex_);
        for (const json& item : *found) {
            if (!item.is_number_integer() || item.get<std::int64_t>() <= 0)
                return {400, errorJson("\"selected\" must be an array of group ids")};
            const std::int64_t id = item.get<std::int64_t>();
            std::string name = std::to_string(id);
            for (const SelectedGroup& g : hostGroups_) {
                if (g.id == id)
                    name = g.name;
            }
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const SelectedGroup& g) { return g.id == id; }))
                chosen.push_back({id, name});
        }
    }
    if (!saveSelectedGroups(core_.home(), chosen))
        return {500, errorJson("the group file could not be written")};
    showSelectedGroups(core_, chosen);
    const std::size_t n = chosen.size();
    onLoop([this, n] {
        // The service's QQ deliveries go to exactly these groups.
        core_.form().setChecked(ctl::选择框_QQ群发送, n > 0);
        core_.log().appendLog("QQ发送群已设为" + std::to_string(n) + "个");
        return Answer{};
    });
    return {200, "{}"};
}

ServiceApi::Answer ServiceApi::log(const httplib::Request& request) {
    const auto after = queryNumber(request, "after", 0);
    if (!after)
        return {400, errorJson("after is a whole number")};
    json lines = json::array();
    for (const LogLines::Line& l : log_.after(*after, 1000))
        lines.push_back({{"n", l.n}, {"text", l.text}});
    return {200, dump(json{{"lines", std::move(lines)}})};
}

ServiceApi::Answer ServiceApi::login() {
    return onLoop([this] {
               affiliate::LoginController& l = core_.login();
               if (l.loginInProgress())
                   return Answer{409, errorJson("a login is under way")};
               l.startLogin();
               return Answer{200, "{}"};
           })
        .value_or(Answer{503, errorJson("the assistant is busy; try again")});
}

bool ServiceApi::loginPicture(std::string& png) {
    const std::filesystem::path file = core_.home().dataFolder() / "login-picture.png";
    if (!core_.services().browser->savePicture(file))
        return false;
    Bytes bytes;
    if (!readFileBytes(file, bytes))
        return false;
    png = std::move(bytes);
    return true;
}

void ServiceApi::mount(httplib::Server& server, Admitter admitter) {
    server.set_payload_max_length(kMaxBodyBytes);
    // What the server refuses itself (no such path, a body too large)
    // answers in JSON too.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        const char* text = res.status == 404   ? "no such endpoint"
                           : res.status == 413 ? "the body is larger than 1 MiB"
                                               : "the request was refused";
        res.set_content(errorJson(text), "application/json");
    });
    server.set_pre_routing_handler([this, admitter = std::move(admitter)](
                                       const httplib::Request& req, httplib::Response& res) {
        if (!req.path.starts_with("/api/"))
            return httplib::Server::HandlerResponse::Unhandled;
        if (!tokenMatches(req.get_header_value("Authorization"), token_)) {
            const Admission admission = admitter ? admitter(req, res) : Admission::Unknown;
            if (admission == Admission::Admitted)
                return httplib::Server::HandlerResponse::Unhandled;
            if (admission == Admission::Answered)
                return httplib::Server::HandlerResponse::Handled;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Bearer");
            res.set_content(errorJson("a valid bearer token is required"), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const auto reply = [](httplib::Response& res, const Answer& a) {
        res.status = a.status;
        res.set_content(a.json, "application/json");
    };
    server.Get("/api/status",
               [this, reply](const httplib::Request&, httplib::Response& res) { reply(res, status()); });
    server.Get("/api/queue", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, queue(req));
    });
    server.Post("/api/queue", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, addToQueue(req));
    });
    server.Delete(R"(/api/queue/([^/]+))",
                  [this, reply](const httplib::Request& req, httplib::Response& res) {
                      reply(res, removeFromQueue(req));
                  });
    for (const char* what : {"start", "stop", "pause", "resume"}) {
        server.Post(std::string("/api/sending/") + what,
                    [this, reply, what](const httplib::Request&, httplib::Response& res) {
                        reply(res, sending(what));
                    });
    }
    server.Get("/api/groups",
               [this, reply](const httplib::Request&, httplib::Response& res) { reply(res, groups()); });
    server.Put("/api/groups", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, selectGroups(req));
    });
    server.Get("/api/log", [this, reply](const httplib::Request& req, httplib::Response& res) {
        reply(res, log(req));
    });
    server.Post("/api/login",
                [this, reply](const httplib::Request&, httplib::Response& res) { reply(res, login()); });
    server.Get("/api/login/picture", [this, reply](const httplib::Request&, httplib::Response& res) {
        std::string png;
        if (!loginPicture(png)) {
            reply(res, {404, errorJson("no login page to show")});
            return;
        }
        res.set_content(png, "image/png");
    });
}

}  // namespace velmora::service
