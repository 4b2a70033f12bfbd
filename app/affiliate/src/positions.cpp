#include "velmora/affiliate/positions.h"

#include <utility>

#include "velmora/affiliate/web_services.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/common/url.h"
#include "velmora/form/registry.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/shell.h"

namespace velmora::affiliate {

namespace {

using form::ControlId;

constexpr std::uint32_t kDarkGrey = 0x606060;
constexpr std::uint32_t kRed = 0xFF0000;
// The page-view ids of two requests carry a fixed address of ours.
constexpr std::string_view kPageViewAddress = "127.0.0.1";
// Far beyond any account; stops a platform that keeps answering the same page.
constexpr int kMaxPositionPages = 200;

constexpr std::string_view kOwnWeChatGuide = "Velmora创建的导购1";
constexpr std::string_view kOwnGeneralGuide = "Velmora创建的导购2";
constexpr std::string_view kOwnWeChatPosition = "Velmora创建的推广位1";
constexpr std::string_view kOwnGeneralPosition = "Velmora创建的推广位2";

void addPositionTo(Guide& guide, PromotionPosition position) {
    if (guide.positions.front().name.empty())
        guide.positions.front() = std::move(position);
    else
        guide.positions.push_back(std::move(position));
}

const PromotionPosition* positionAt(const std::vector<Guide>& guides, int guide, int position) {
    if (guide < 0 || guide >= static_cast<int>(guides.size()))
        return nullptr;
    const auto& positions = guides[static_cast<std::size_t>(guide)].positions;
    if (position < 0 || position >= static_cast<int>(positions.size()))
        return nullptr;
    return &positions[static_cast<std::size_t>(position)];
}

std::vector<form::ComboItem> guideItems(const std::vector<Guide>& guides) {
    std::vector<form::ComboItem> items;
    for (const Guide& g : guides)
        items.push_back({g.name, leadingInt(g.siteId)});
    return items;
}

std::vector<form::ComboItem> positionItems(const Guide& guide) {
    std::vector<form::ComboItem> items;
    for (const PromotionPosition& p : guide.positions)
        items.push_back({p.name, leadingInt(p.adzoneId)});
    return items;
}

}  // namespace

// A guide combo and its position combo.
struct ComboPair {
    ControlId guide;
    ControlId position;
    enum class Kind { WeChat, General, Workbench } kind;
};

namespace {

const ComboPair kPairs[] = {
    {ctl::组合框_微信导购, ctl::组合框_微信推广位, ComboPair::Kind::WeChat},
    {ctl::组合框_通用导购, ctl::组合框_通用推广位, ComboPair::Kind::General},
    {ctl::组合框_导购, ctl::组合框_推广位, ComboPair::Kind::Workbench},
};

const ComboPair* pairOf(ControlId combo) {
    for (const auto& p : kPairs) {
        if (p.guide == combo || p.position == combo)
            return &p;
    }
    return nullptr;
}

}  // namespace

PromotionPositions::PromotionPositions(PositionServices services) : s_(std::move(services)) {}

PromotionPositions::~PromotionPositions() {
    waitForWindowWork();
}

std::vector<Guide> PromotionPositions::guidesOf(const ComboPair& pair) const {
    std::lock_guard lock(mutex_);
    switch (pair.kind) {
        case ComboPair::Kind::WeChat:
            return weChatGuides_;
        case ComboPair::Kind::General:
            return generalGuides_;
        case ComboPair::Kind::Workbench:
            return allGuides_;
    }
    return {};
}

std::string PromotionPositions::guideListAnswer() {
    WebRequest request;
    request.url = "http://" + s_.endpoints.publisherHost +
                  "/common/site/generalize/guideList.json?t=" + msTimestamp(s_.clock) +
                  "&pvid=&_tb_token_=" + s_.session.token() + "&_input_charset=utf-8";
    return fetchTextWithSession(s_.session, request);
}

std::string PromotionPositions::ownPositionsAnswer() {
    WebRequest request;
    request.url = "http://" + s_.endpoints.publisherHost +
                  "/common/adzone/adzoneManage.json?tab=3&toPage=1&perPageSize=150&gcid=8&t=" +
                  msTimestamp(s_.clock) + "&pvid=60_" + (s_.publicIp ? s_.publicIp() : "") +
                  "_12635_&_tb_token_=" + s_.session.token() + "&_input_charset=utf-8";
    return fetchTextWithSession(s_.session, request);
}

bool PromotionPositions::post(const std::string& path, const std::string& body,
                              std::string* answer) {
    WebRequest request;
    request.url = "http://" + s_.endpoints.publisherHost + path;
    request.method = 1;
    request.body = body;
    const std::string text = fetchTextWithSession(s_.session, request);
    if (answer != nullptr)
        *answer = text;
    return platformWriteAccepted(text);
}

void PromotionPositions::reloadPositions() {
    {
        std::lock_guard lock(reloadMutex_);
        if (reloading_) {
            reloadAgain_ = true;
            return;
        }
        reloading_ = true;
    }
    // Two reloads side by side could leave the combos filled from one answer
    // and the stored guides from the other.
    for (bool rerun = false;; rerun = true) {
        try {
            loadAndFill();
        } catch (...) {
            // Out of memory at worst: this reload fills nothing, the next may.
        }
        // The asker of the rerun went on without waiting for it.
        if (rerun)
            refreshPidLabels();
        std::lock_guard lock(reloadMutex_);
        if (!reloadAgain_) {
            reloading_ = false;
            return;
        }
        reloadAgain_ = false;
    }
}

void PromotionPositions::loadAndFill() {
    std::vector<Guide> weChat;
    std::vector<Guide> general;

    JsonDoc doc;
    if (json_parse(doc, guideListAnswer())) {
        const std::size_t n = json_count(doc, "data.guideList");
        for (std::size_t i = 0; i < n; ++i) {
            const std::string at = "data.guideList[" + std::to_string(i) + "].";
            if (json_get(doc, at + "category3") != "微信")
                continue;
            Guide g;
            g.name = json_get(doc, at + "name");
            g.siteId = json_get(doc, at + "guideID");
            weChat.push_back(std::move(g));
        }
    }

    for (int page = 1; page <= kMaxPositionPages; ++page) {
        const std::string t = msTimestamp(s_.clock);
        WebRequest request;
        request.url = "http://" + s_.endpoints.publisherHost +
                      "/common/adzone/adzoneManage.json?spm=a219t.7900221%2F1.1998910419."
                      "dbb742793.mQUmfF&tab=3&toPage=" +
                      std::to_string(page) + "&perPageSize=150&gcid=8&t=" + t + "&pvid=60_" +
                      std::string(kPageViewAddress) + "_12735_" + msTimestamp(s_.clock) +
                      "&_tb_token_=" + s_.session.token() + "&_input_charset=utf-8";
        JsonDoc pageDoc;
        if (!json_parse(pageDoc, fetchTextWithSession(s_.session, request)))
            break;
        const std::size_t n = json_count(pageDoc, "data.pagelist");
        if (n < 1)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string at = "data.pagelist[" + std::to_string(i) + "].";
            const std::string siteId = json_get(pageDoc, at + "siteid");
            const PromotionPosition position{json_get(pageDoc, at + "name"),
                                             json_get(pageDoc, at + "adzoneid"),
                                             json_get(pageDoc, at + "adzonePid")};
            bool matched = false;
            for (Guide& g : weChat) {
                if (g.siteId == siteId) {
                    addPositionTo(g, position);
                    matched = true;
                }
            }
            if (!matched) {
                for (Guide& g : general) {
                    if (g.siteId == siteId) {
                        addPositionTo(g, position);
                        matched = true;
                    }
                }
            }
            if (!matched) {
                Guide g;
                g.name = json_get(pageDoc, at + "sitename");
                g.siteId = siteId;
                addPositionTo(g, position);
                general.push_back(std::move(g));
            }
        }
    }

    std::vector<Guide> all = general;
    all.insert(all.end(), weChat.begin(), weChat.end());
    {
        std::lock_guard lock(mutex_);
        weChatGuides_ = weChat;
        generalGuides_ = general;
        allGuides_ = all;
    }
    fillPair(kPairs[0], weChat, true);
    fillPair(kPairs[1], general, true);
    fillPair(kPairs[2], all, false);
}

void PromotionPositions::fillPair(const ComboPair& pair, const std::vector<Guide>& guides,
                                  bool channel) {
    s_.form.setItems(pair.guide, {});
    s_.form.setItems(pair.position, {});
    if (guides.empty())
        return;
    std::size_t chosen = 0;
    if (channel) {
        for (std::size_t i = 0; i < guides.size(); ++i) {
            if (guides[i].name.find("Velmora") != std::string::npos)
                chosen = i;
        }
    }
    s_.form.setItems(pair.guide, guideItems(guides));
    s_.form.setSelection(pair.guide, static_cast<int>(chosen));
    s_.form.setItems(pair.position, positionItems(guides[chosen]));
    s_.form.setSelection(pair.position, 0);
    if (!channel)
        s_.form.setText(ctl::编辑框_PID, guides[chosen].positions.front().pid);
}

void PromotionPositions::showPid(bool weChat, const std::string& pid, bool noGuides) {
    const ControlId label = weChat ? ctl::标签_微信推广通用pid : ctl::标签_QQ推广通用pid;
    if (noGuides) {
        s_.form.setCaption(label, "获取Pid失败，请添加导购位！");
        s_.form.setColor(label, kRed);
    } else if (pid.empty()) {
        s_.form.setCaption(label, "获取Pid失败，请选择其他导购位！");
        s_.form.setColor(label, kRed);
    } else {
        s_.form.setCaption(label, (weChat ? "Pid1：" : "Pid2：") + pid);
        s_.form.setColor(label, kDarkGrey);
    }
}

void PromotionPositions::refreshPidLabels() {
    for (const ComboPair* pair : {&kPairs[0], &kPairs[1]}) {
        const bool weChat = pair->kind == ComboPair::Kind::WeChat;
        const std::vector<Guide> guides = guidesOf(*pair);
        if (guides.empty()) {
            showPid(weChat, {}, true);
            continue;
        }
        const PromotionPosition* p =
            positionAt(guides, s_.form.selection(pair->guide), s_.form.selection(pair->position));
        const std::string pid = p != nullptr ? p->pid : std::string();
        setPid(weChat, pid);
        showPid(weChat, pid, false);
    }
}

void PromotionPositions::guideSelected(ControlId guideCombo) {
    const ComboPair* pair = pairOf(guideCombo);
    if (pair == nullptr || pair->guide != guideCombo)
        return;
    s_.form.setItems(pair->position, {});
    const int index = s_.form.selection(guideCombo);
    const std::vector<form::ComboItem> items = s_.form.items(guideCombo);
    if (index < 0 || index >= static_cast<int>(items.size()))
        return;
    const std::string siteId = std::to_string(items[static_cast<std::size_t>(index)].value);
    const std::vector<Guide> guides = guidesOf(*pair);
    const Guide* guide = nullptr;
    for (const Guide& g : guides) {
        if (g.siteId == siteId) {
            guide = &g;
            break;
        }
    }
    if (guide == nullptr)
        return;
    s_.form.setItems(pair->position, positionItems(*guide));
    s_.form.setSelection(pair->position, 0);
    if (pair->kind == ComboPair::Kind::Workbench)
        s_.form.setText(ctl::编辑框_PID, guide->positions.front().pid);
    else
        refreshPidLabels();
}

void PromotionPositions::positionSelected(ControlId positionCombo) {
    const ComboPair* pair = pairOf(positionCombo);
    if (pair == nullptr || pair->position != positionCombo)
        return;
    const int index = s_.form.selection(positionCombo);
    if (index < 0)
        return;
    const std::vector<Guide> guides = guidesOf(*pair);  // positionAt points into it
    const PromotionPosition* p = positionAt(guides, s_.form.selection(pair->guide), index);
    const std::string pid = p != nullptr ? p->pid : std::string();
    if (pair->kind == ComboPair::Kind::Workbench) {
        if (!pid.empty())
            s_.form.setText(ctl::编辑框_PID, pid);
        return;
    }
    const bool weChat = pair->kind == ComboPair::Kind::WeChat;
    setPid(weChat, pid);
    showPid(weChat, pid, false);
}

void PromotionPositions::copyPid(ControlId label) {
    const bool weChat = label == ctl::标签_微信推广通用pid;
    if (!weChat && label != ctl::标签_QQ推广通用pid)
        return;
    s_.clipboard.setText(s_.form.caption(label));
    s_.dialogs.tell(weChat ? "已复制微信推广通用pid！" : "已复制QQ推广通用pid！");
}

void PromotionPositions::openPositionWindow() {
    if (s_.checkSession && s_.checkSession())
        s_.dialogs.showWindow(form::WindowId::Position);
    else
        s_.dialogs.tell("阿里妈妈未登录哦，先登录吧！");
}

void PromotionPositions::openBackOffice() {
    s_.shell.open("http://" + s_.endpoints.publisherHost +
                  "/myunion.htm?#!/manage/zone/zone?tab=3&toPage=1");
}

std::string PromotionPositions::findGuideId(const std::string& name) {
    JsonDoc doc;
    if (!json_parse(doc, guideListAnswer()))
        return {};
    const std::size_t n = json_count(doc, "data.guideList");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string at = "data.guideList[" + std::to_string(i) + "].";
        if (json_get(doc, at + "name") == name)
            return json_get(doc, at + "guideID");
    }
    return {};
}

std::string PromotionPositions::addPosition(const std::string& siteId, const std::string& name) {
    const std::string t = msTimestamp(s_.clock);
    std::string answer;
    post("/common/adzone/selfAdzoneCreate.json?",
         "tag=29&gcid=8&siteid=" + siteId + "&selectact=add&newadzonename=" + urlEncodeUtf8(name) +
             "&t=" + t + "&_tb_token_=" + s_.session.token() + "&pvid=10_" +
             std::string(kPageViewAddress) + "_534_" + msTimestamp(s_.clock),
         &answer);
    JsonDoc doc;
    json_parse(doc, answer);
    return json_get(doc, "data.adzoneId");
}

void PromotionPositions::startWork(void (PromotionPositions::*work)()) {
    std::lock_guard lock(workMutex_);
    if (working_)
        return;
    if (work_.joinable())
        work_.join();
    working_ = true;
    work_ = std::thread([this, work] {
        (this->*work)();
        std::lock_guard done(workMutex_);
        working_ = false;
    });
}

void PromotionPositions::waitForWindowWork() {
    std::thread finished;
    {
        std::lock_guard lock(workMutex_);
        finished = std::move(work_);
    }
    if (finished.joinable())
        finished.join();
}

bool PromotionPositions::windowWorkRunning() {
    std::lock_guard lock(workMutex_);
    return working_;
}

void PromotionPositions::add() {
    startWork(&PromotionPositions::runAdd);
}

void PromotionPositions::remove() {
    startWork(&PromotionPositions::runRemove);
}

void PromotionPositions::runAdd() {
    const std::string weChatAccount = s_.form.text(ctl::编辑框_微信号);
    const std::string qqNumber = s_.form.text(ctl::编辑框_QQ号);
    const std::string qqGroup = s_.form.text(ctl::编辑框_QQ群号);
    if (weChatAccount.empty() || qqGroup.empty() || qqNumber.empty()) {
        s_.dialogs.tell("不能为空，请填写完整！");
        return;
    }
    const std::string token = s_.session.token();

    const bool weChatAdded =
        post("/common/site/generalize/guideAdd.json",
             "name=" + urlEncodeUtf8(kOwnWeChatGuide) + "&categoryId=14&account1=" + weChatAccount +
                 "&t=" + msTimestamp(s_.clock) + "&pvid=&_tb_token_=" + token);
    if (weChatAdded) {
        const std::string id = findGuideId(std::string(kOwnWeChatGuide));
        {
            std::lock_guard lock(mutex_);
            ownWeChatGuideId_ = id;
        }
        if (!id.empty()) {
            addPosition(id, std::string(kOwnWeChatPosition));
            reloadPositions();
        }
    } else {
        s_.dialogs.tell("微信添加失败！请自行到阿里妈妈后台设置。");
    }

    const bool generalAdded = post(
        "/common/site/generalize/guideAdd.json",
        "name=" + urlEncodeUtf8(kOwnGeneralGuide) + "&categoryId=13&account1=" + qqNumber +
            "&account2=" + qqGroup + "&t=" + msTimestamp(s_.clock) + "&pvid=&_tb_token_=" + token);
    if (generalAdded) {
        if (weChatAdded)
            s_.dialogs.tell("添加成功！");
        const std::string id = findGuideId(std::string(kOwnGeneralGuide));
        {
            std::lock_guard lock(mutex_);
            ownGeneralGuideId_ = id;
        }
        if (!id.empty()) {
            addPosition(id, std::string(kOwnGeneralPosition));
            reloadPositions();
        }
    } else {
        s_.dialogs.tell("QQ添加失败！请自行到阿里妈妈后台设置。");
    }

    const std::string answer = ownPositionsAnswer();
    if (!platformWriteAccepted(answer)) {
        s_.log.appendLog("查询pid失败！");
    } else {
        s_.log.appendLog("查询pid成功！");
        JsonDoc doc;
        json_parse(doc, answer);
        const std::size_t n = json_count(doc, "data.pagelist");
        for (std::size_t i = 0; i < n; ++i) {
            const std::string at = "data.pagelist[" + std::to_string(i) + "].";
            const std::string name = json_get(doc, at + "name");
            const std::string pid = json_get(doc, at + "adzonePid");
            if (name == kOwnGeneralPosition) {
                setPid(false, pid);
                s_.log.appendLog("VelmoraQQ推广位_通用_Pid：" + pid);
            } else if (name == kOwnWeChatPosition) {
                setPid(true, pid);
                s_.log.appendLog("Velmora微信推广位_通用_Pid：" + pid);
            }
        }
    }
    refreshPidLabels();
}

void PromotionPositions::runRemove() {
    if (s_.dialogs.ask({"删除Velmora导购推广位？", "提示", form::Buttons::OkCancel,
                        form::Icon::Question}) != form::Answer::Ok)
        return;
    std::string ownWeChat;
    std::string ownGeneral;
    {
        std::lock_guard lock(mutex_);
        ownWeChat = ownWeChatGuideId_;
        ownGeneral = ownGeneralGuideId_;
    }
    const std::string token = s_.session.token();
    auto deletePosition = [&](const std::string& adzoneId) {
        return post("/common/adzone/adzoneDelete.json",
                    "gcid=8&adzoneids=" + adzoneId + "&t=" + msTimestamp(s_.clock) + "&pvid=60_" +
                        (s_.publicIp ? s_.publicIp() : "") + "_1622_" + msTimestamp(s_.clock) +
                        "&_tb_token_=" + token);
    };

    const std::string answer = ownPositionsAnswer();
    if (!platformWriteAccepted(answer)) {
        s_.log.appendLog("删除推广位失败！");
    } else {
        JsonDoc doc;
        json_parse(doc, answer);
        const std::size_t n = json_count(doc, "data.pagelist");
        for (std::size_t i = 0; i < n; ++i) {
            const std::string at = "data.pagelist[" + std::to_string(i) + "].";
            const std::string siteId = json_get(doc, at + "siteid");
            const std::string adzoneId = json_get(doc, at + "adzoneid");
            if (siteId.empty())
                continue;
            if (!ownWeChat.empty() && siteId == ownWeChat && deletePosition(adzoneId))
                setPid(true, "");
            if (!ownGeneral.empty() && siteId == ownGeneral && deletePosition(adzoneId))
                setPid(false, "");
        }
    }

    auto deleteGuide = [&](const std::string& siteId) {
        return post(
            "/common/site/generalize/guideSiteDelete.json",
            "siteId=" + siteId + "&t=" + msTimestamp(s_.clock) + "&pvid=&_tb_token_=" + token);
    };
    if (!ownWeChat.empty() && weChatPid().empty() && deleteGuide(ownWeChat)) {
        std::lock_guard lock(mutex_);
        ownWeChatGuideId_.clear();
    }
    if (!ownGeneral.empty() && qqPid().empty() && deleteGuide(ownGeneral)) {
        std::lock_guard lock(mutex_);
        ownGeneralGuideId_.clear();
    }

    {
        std::lock_guard lock(mutex_);
        weChatGuides_.clear();
        generalGuides_.clear();
    }
    for (const ComboPair* pair : {&kPairs[0], &kPairs[1]}) {
        s_.form.setItems(pair->guide, {});
        s_.form.setItems(pair->position, {});
    }
    refreshPidLabels();
}

// The PIDs live with the session, where the link conversion reads them.
void PromotionPositions::setPid(bool weChat, std::string pid) {
    if (weChat)
        s_.session.setWechatPid(std::move(pid));
    else
        s_.session.setQqPid(std::move(pid));
}

std::string PromotionPositions::weChatPid() const {
    return s_.session.wechatPid();
}

std::string PromotionPositions::qqPid() const {
    return s_.session.qqPid();
}

std::vector<Guide> PromotionPositions::weChatGuides() const {
    std::lock_guard lock(mutex_);
    return weChatGuides_;
}

std::vector<Guide> PromotionPositions::generalGuides() const {
    std::lock_guard lock(mutex_);
    return generalGuides_;
}

std::string PromotionPositions::ownWeChatGuideId() const {
    std::lock_guard lock(mutex_);
    return ownWeChatGuideId_;
}

std::string PromotionPositions::ownGeneralGuideId() const {
    std::lock_guard lock(mutex_);
    return ownGeneralGuideId_;
}

void PromotionPositions::registerHandlers(form::EventRouter& router) {
    for (const ComboPair& pair : kPairs) {
        router.on(pair.guide, [this, id = pair.guide] { guideSelected(id); });
        router.on(pair.position, [this, id = pair.position] { positionSelected(id); });
    }
    for (ControlId label : {ctl::标签_微信推广通用pid, ctl::标签_QQ推广通用pid})
        router.onDoubleClick(label, [this, label](form::RowId) { copyPid(label); });
    router.on(ctl::超级链接框1, [this] { openPositionWindow(); });
    router.on(ctl::按钮_添加, [this] { add(); });
    router.on(ctl::按钮_删除, [this] { remove(); });
    router.on(ctl::超级链接框1_创建推广位, [this] { openBackOffice(); });
}

}  // namespace velmora::affiliate
