#pragma once

// The send loop's test fixture: scripted converter, session and chat
// delivery, a form with a promotion position, and a virtual clock in manual
// mode, so that a test can look at the worker in the middle of any wait.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/form/registry.h"

#include "eventually.h"

namespace velmora::broadcast::testing_support {

// Polls in real time, briefly, for a worker to get somewhere.
inline bool eventually(const std::function<bool()>& done) {
    return ::velmora::testing_support::eventually(done, std::chrono::seconds(5));
}

struct Scripted {
    std::string status;
    conversion::ConversionResult result;
    std::string rewrittenOffer;  // empty: left as it was
};

class FakeConverter final : public conversion::OfferConverter {
  public:
    std::string convertOffer(std::string& offerText, std::string_view broadcastMode,
                             std::string_view sourceKind,
                             conversion::ConversionResult& result) override {
        Scripted next;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            calls.push_back(offerText + "|" + std::string(broadcastMode) + "|" +
                            std::string(sourceKind));
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            } else {
                next.status = "转化成功";
            }
            hook = during;
        }
        if (hook)
            hook();
        if (!next.rewrittenOffer.empty())
            offerText = next.rewrittenOffer;
        if (reached)
            reached(result);
        else
            result = next.result;
        return next.status;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    void forgetConverted(std::string_view itemId) override {
        std::lock_guard lock(mutex);
        forgotten.emplace_back(itemId);
    }

    std::mutex mutex;
    std::deque<Scripted> script;
    std::vector<std::string> calls;
    std::vector<std::string> forgotten;
    std::function<void()> during;
    // When set, writes the fields a conversion got to instead of the whole
    // scripted result.
    std::function<void(conversion::ConversionResult&)> reached;
};

class FakeSession final : public affiliate::AffiliateSession {
  public:
    void requestRelogin() override { ++relogins; }
    bool checkSession() override {
        std::lock_guard lock(mutex);
        ++checks;
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::mutex mutex;
    std::deque<bool> answers;
    std::atomic<int> relogins{0};
    std::atomic<int> checks{0};
};

class FakeDelivery final : public delivery::ChatDelivery {
  public:
    void deliverToWeChatGroup(std::string_view handle, std::string_view text, const Bytes& picture,
                              const WaitControl&) override {
        record("wx " + std::string(handle) + " " + std::string(text) + " " + picture);
    }
    void sendWeChatLine(std::string_view handle, std::string_view text,
                        const WaitControl&) override {
        record("wx-line " + std::string(handle) + " " + std::string(text));
    }
    void deliverToQQGroup(delivery::QQGroupTarget group, std::string_view text,
                          const Bytes& picture, const WaitControl&) override {
        record("qq " + std::string(group.target) + " " + std::string(text) + " " + picture);
    }
    void sendQQLine(delivery::QQGroupTarget group, std::string_view text,
                    const WaitControl&) override {
        record("qq-line " + std::string(group.target) + " " + std::string(text));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void clear() {
        std::lock_guard lock(mutex);
        calls.clear();
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

// What the loop told the statistics, one line per call.
class FakeRecorder final : public stats::Recorder {
  public:
    void delivery(std::string_view group, std::string_view backend, std::string_view offerId,
                  std::string_view result) override {
        add("delivery " + std::string(group) + " " + std::string(backend) + " " +
            std::string(offerId) + " " + std::string(result));
    }
    void conversion(std::string_view status, std::string_view offerId) override {
        add("conversion " + std::string(status) + " " + std::string(offerId));
    }
    void offerSent(std::string_view offerId) override { add("sent " + std::string(offerId)); }
    void relayedOffer(bool transferred) override { add(transferred ? "relayed+" : "relayed"); }
    void pushedOffer() override { add("pushed"); }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

inline conversion::ConversionResult converted(std::string tag) {
    conversion::ConversionResult r;
    r.wechatText = "W-" + tag;
    r.qqText = "Q-" + tag;
    r.pictureUrl = "http://pic/" + tag;
    r.itemRecord = "itemId=" + tag;
    return r;
}

class SendLoopTest : public testing::Test {
  protected:
    SendLoopTest() : log(form, clock) {
        form.setItems(ctl::组合框_微信推广位, {{"推广位", 1}});
        form.setSelection(ctl::组合框_微信推广位, 0);
        home = std::filesystem::temp_directory_path() /
               ("velmora_send_loop_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home);
    }
    ~SendLoopTest() override {
        controller.reset();
        std::filesystem::remove_all(home);
    }

    SendController& make(SendServices::ReportFn report = {}) {
        SendServices s;
        s.converter = &converter;
        s.session = &session;
        s.delivery = &chat;
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.report = report ? std::move(report)
                          : [this](ReportChannel channel, std::string_view group,
                                   std::string_view record) {
                                std::lock_guard lock(reportMutex);
                                reports.push_back(
                                    std::string(channel == ReportChannel::WeChat ? "wx " : "qq ") +
                                    std::string(group) + " " + std::string(record));
                            };
        s.fetchPicture = [](const std::string& url) { return url.empty() ? "" : "PIC"; };
        s.scheduleFile = home / "config.ini";
        s.unsentFile = unsentFile;
        s.seed = 7;
        s.recorder = &stats;
        if (postToTest) {
            s.postToWindow = [this](std::function<void()> work) {
                std::lock_guard lock(postedMutex);
                postedWork.push_back(std::move(work));
            };
        }
        controller = std::make_unique<SendController>(form, log, dialogs, clock, std::move(s));
        return *controller;
    }

    void addWeChatGroup(std::string name, std::string handle, std::string sentCount = "0") {
        form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", name, handle, sentCount});
    }
    form::RowId addQQGroup(std::string name, std::string target) {
        const form::RowId id =
            form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", name, "", "0"});
        qqTargets.set(id, std::move(target));
        return id;
    }

    std::vector<std::string> logLines() const {
        return form::logMessages(form.text(ctl::编辑框_运行日志));
    }
    std::size_t logCount(const std::string& line) const {
        std::size_t n = 0;
        for (const std::string& l : logLines())
            n += l == line;
        return n;
    }
    std::vector<std::string> pendingOffers() const {
        std::vector<std::string> offers;
        for (const form::Row& r : form.list(ctl::超级列表框_待推送列表).rows())
            offers.push_back(r.cells[kPendingId] + ":" + r.cells[kPendingOfferText]);
        return offers;
    }
    std::vector<std::string> sentRow(std::size_t index) const {
        return form.list(ctl::超级列表框_已推送列表).rowAt(index).value_or(form::Row{}).cells;
    }
    std::size_t sentCount() const { return form.list(ctl::超级列表框_已推送列表).rowCount(); }

    // The window's thread (the test's) handles what workers posted to it.
    std::size_t pumpPosted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(postedMutex);
            work.swap(postedWork);
        }
        for (auto& w : work)
            w();
        return work.size();
    }

    // The worker has finished its last offer and waits in the countdown.
    bool settledAfter(std::size_t sentRows) {
        return eventually([&] {
            return sentCount() == sentRows && sentRow(sentRows - 1)[kSentSendState] == kStateSent &&
                   clock.sleepers() == 1;
        });
    }

    VirtualClock clock{makeLocalTime(2026, 5, 1, 12, 0, 0), VirtualClock::Mode::Manual};
    form::FormModel form;
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    FakeConverter converter;
    FakeSession session;
    FakeDelivery chat;
    DeliveryLock deliveryLock;
    QQShortcutTargets qqTargets;
    FakeRecorder stats;
    std::mutex reportMutex;
    std::vector<std::string> reports;
    std::filesystem::path home;
    std::filesystem::path unsentFile;  // empty: no record of unsent conversions
    // make() gives the controller a window's thread to post to: postedWork,
    // handled by pumpPosted().
    bool postToTest = false;
    std::mutex postedMutex;
    std::vector<std::function<void()>> postedWork;
    std::unique_ptr<SendController> controller;
};

}  // namespace velmora::broadcast::testing_support
