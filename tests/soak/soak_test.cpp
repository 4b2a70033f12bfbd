// The send loop for 10,000 offers in virtual time: real conversions against
// the fake marketplace, which breaks down on a few per cent of its answers,
// real deliveries to three WeChat and two QQ groups of the simulated desktop,
// while the marketer pauses, resumes, stops and starts at random, the daily
// schedule ticks, pushed offers arrive at the top of the queue and the
// workbench sends its own message. Whenever the worker stands still, and at
// the end, the lists, the desktop's transcript and the files are checked:
//   - every offer is either still queued or in the sent list, exactly once;
//   - no group received an offer twice;
//   - the dedupe list holds exactly the goods ids of the offers converted;
//   - the queue file and the dedupe file read back equal to the lists.
//
// The run is random but repeatable: the seed is printed, and
// VELMORA_SOAK_SEED=N runs the same sequence of faults and actions again
// (the threads' timing still varies).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmora/affiliate/session.h"
#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/broadcast/schedule.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/broadcast/workbench.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/conversion/converter.h"
#include "velmora/delivery/desktop_chat_delivery.h"
#include "velmora/form/registry.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/desktop.h"
#include "velmora/platform/shell.h"
#include "velmora/settings/queue_file.h"
#include "velmora/settings/settings.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora {
namespace {

using broadcast::SendState;
using tools::Fault;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer every request costs several times more; that run is
// there for the sanitizer's reports, not for the volume.
constexpr std::size_t kOffers = 2000;
#else
constexpr std::size_t kOffers = 10000;
#endif
constexpr std::size_t kSpareGoods = kOffers / 5;  // for the pushed offers
constexpr double kFaultShare = 0.03;
constexpr int kFirstGoods = 600000;

// The fast faults only: a hang or a drip would cost real seconds each, and
// the faults suite covers them.
const std::vector<Fault> kSoakFaults = {Fault::ServerError,  Fault::Garbage,
                                        Fault::InvalidJson,  Fault::CloseAtOnce,
                                        Fault::HugeBody,     Fault::CompressedBomb,
                                        Fault::ForeignRedirect};

// Offers and messages carry their number as "S" and five digits: in the
// goods title, so in every rendered message too.
std::string token(std::size_t n) {
    std::string digits = std::to_string(n % 100000);
    return "S" + std::string(5 - digits.size(), '0') + digits;
}

// The offer number in a text, or -1.
long tokenIn(std::string_view text) {
    for (std::size_t at = text.find('S'); at != std::string_view::npos;
         at = text.find('S', at + 1)) {
        if (at + 6 > text.size())
            break;
        const std::string_view digits = text.substr(at + 1, 5);
        if (digits.find_first_not_of("0123456789") == std::string_view::npos &&
            (at + 6 == text.size() || !std::isdigit(static_cast<unsigned char>(text[at + 6]))))
            return std::stol(std::string(digits));
    }
    return -1;
}

std::string offerText(std::size_t n) {
    return "好物" + token(n) + " https://item.market.test/item.htm?id=" +
           std::to_string(kFirstGoods + n);
}

std::uint32_t soakSeed() {
    if (const char* given = std::getenv("VELMORA_SOAK_SEED"); given != nullptr && *given != 0)
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

tools::MarketplaceState soakMarketplace() {
    tools::MarketplaceState state = tools::fixtureMarketplace();
    tools::FakeGoods model = *state.findGoods("520001");
    // No event or targeted campaigns: one request less per conversion.
    model.eventRate.clear();
    model.targetedRateMapJson.clear();
    for (std::size_t n = 0; n < kOffers + kSpareGoods; ++n) {
        tools::FakeGoods goods = model;
        goods.itemId = std::to_string(kFirstGoods + n);
        goods.title = "好物" + token(n);
        state.goods.push_back(std::move(goods));
    }
    return state;
}

// The program home in memory where the system has a memory file system: the
// dedupe file is rewritten after every conversion, and on a shared disk the
// synchronous writes alone would take longer than the rest of the run. The
// crash test is the one about the disk.
class HomeFolder {
  public:
    HomeFolder() {
        const std::filesystem::path memory = "/dev/shm";
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory(memory, error)
                                               ? memory
                                               : std::filesystem::temp_directory_path();
        path_ = base / ("velmora_soak_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_, error);
    }
    ~HomeFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// What happened to each offer's conversion, for the failure messages.
class TracingConverter final : public conversion::OfferConverter {
  public:
    explicit TracingConverter(conversion::OfferConverter& inner) : inner_(inner) {}
    std::string convertOffer(std::string& offerText, std::string_view mode,
                             std::string_view source, conversion::ConversionResult& r) override {
        const long n = tokenIn(offerText);
        std::string status = inner_.convertOffer(offerText, mode, source, r);
        note(n, "convert:" + status);
        return status;
    }
    std::string convertOfferWith(std::string& offerText, std::string_view mode,
                                 std::string_view source, conversion::ConversionResult& r,
                                 const WaitControl& control) override {
        const long n = tokenIn(offerText);
        std::string status = inner_.convertOfferWith(offerText, mode, source, r, control);
        note(n, "convert:" + status + (control.endRequested() ? " (end)" : "") +
                    (control.haltRequested() ? " (halt)" : ""));
        return status;
    }
    void forgetConverted(std::string_view itemId) override {
        inner_.forgetConverted(itemId);
        note(std::stol(std::string(itemId)) - kFirstGoods, "forget");
    }
    std::string trace(long n) {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& e : events_[n])
            all += " " + e;
        return all;
    }

  private:
    void note(long n, std::string what) {
        std::lock_guard lock(mutex_);
        events_[n].push_back(std::move(what));
    }
    conversion::OfferConverter& inner_;
    std::mutex mutex_;
    std::map<long, std::vector<std::string>> events_;
};

class AlwaysLoggedIn final : public affiliate::AffiliateSession {
  public:
    void requestRelogin() override {}
    bool checkSession() override { return true; }
};

// Running a QQ group's shortcut brings its chat window to the front, as QQ does.
class QQShell final : public platform::Shell {
  public:
    explicit QQShell(platform::SimulatedDesktop& desktop) : desktop_(desktop) {}
    bool open(const std::string&) override { return true; }
    bool start(const std::string&, const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex_);
        if (args.size() == 2 && windows_.contains(args[1]))
            desktop_.raiseWindow(windows_.at(args[1]));
        return true;
    }
    void add(std::string group, platform::WindowHandle window) {
        std::lock_guard lock(mutex_);
        windows_[std::move(group)] = window;
    }

  private:
    platform::SimulatedDesktop& desktop_;
    std::mutex mutex_;
    std::map<std::string, platform::WindowHandle> windows_;
};

class SoakTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = httpSettings();
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        HttpSettings http = httpSettings();
        http.requestTimeoutSeconds = 20;
        http.maxBodyBytes = std::size_t{1} << 20;
        setHttpSettings(http);
        market_.setFaultOptions({std::size_t{4} << 20, std::size_t{64} << 20});
        endpoints_ = tools::fakeEndpoints(market_);

        tools::selectFixturePositions(form_, session_);
        form_.setChecked(ctl::选择框_微信群发送, true);
        form_.setChecked(ctl::选择框_QQ群发送, true);
        form_.setChecked(ctl::选择框_过滤重复商品, true);
        form_.setChecked(ctl::选择框_启动定时, true);
        form_.setText(ctl::编辑框_单条间隔, "60");
        ASSERT_TRUE(writeFileAtomic(home_.path() / "config.ini",
                                    utf8ToGbk("[开始时间]\r\n开始时间=8时\r\n[结束时间]\r\n"
                                              "结束时间=22时\r\n")));

        for (const char* name : {"微信群一", "微信群二", "微信群三"}) {
            const platform::WindowHandle w = desktop_.openWindow("ChatWnd", name);
            groupOf_[w] = name;
            form_.list(ctl::超级列表框_微信群_模拟)
                .appendNumbered({"", name, platform::handleToText(w), "0"});
        }
        int number = 1;
        for (const char* name : {"QQ群一", "QQ群二"}) {
            const std::string title = std::string(name) + " vs " + std::to_string(number);
            const platform::WindowHandle w = desktop_.openWindow("TXGuiFoundation", title);
            groupOf_[w] = name;
            const std::string group = std::to_string(100 + number++);
            shell_.add(group, w);
            const form::RowId row =
                form_.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", name, "", "0"});
            qqTargets_.set(row, "/opt/qq/qq --group " + group);
        }
        desktop_.openWindow("Notepad", "记事本");

        conversion::LinkStep links = [](const conversion::LinkContext&,
                                        const std::vector<conversion::CampaignRecord>&,
                                        std::string_view itemId, std::string_view,
                                        std::string_view, std::string_view, std::string_view,
                                        conversion::ConversionResult& r) {
            const std::string id(itemId);
            r.wechatClickUrl = "https://s.click.test/wx" + id;
            r.qqClickUrl = "https://s.click.test/qq" + id;
            r.taoPassword = "￥P" + id + "￥";
            r.twoInOneShortUrl = "https://short.test/" + id;
            return 0;
        };
        converter_ = std::make_unique<conversion::Converter>(conversion::ConverterServices{
            form_, log_, clock_, conversion::WebContext{endpoints_, "1.2.3.4", &clock_, {}},
            session_, cookies_, "", dedupeFile(), std::move(links)});

        broadcast::SendServices s;
        tracing_ = std::make_unique<TracingConverter>(*converter_);
        s.converter = tracing_.get();
        s.session = &loggedIn_;
        s.delivery = &chat_;
        s.deliveryLock = &deliveryLock_;
        s.qqTargets = &qqTargets_;
        s.report = [this](broadcast::ReportChannel, std::string_view, std::string_view) {
            ++reports_;
        };
        s.fetchPicture = [](const std::string&) { return Bytes("PIC"); };
        s.scheduleFile = home_.path() / "config.ini";
        s.seed = seed_;
        s.postToWindow = [this](std::function<void()> work) { post(std::move(work)); };
        sending_ = std::make_unique<broadcast::SendController>(form_, log_, dialogs_, clock_,
                                                               std::move(s));
        schedule_ = std::make_unique<broadcast::Schedule>(
            form_, log_, dialogs_, clock_, home_.path() / "config.ini", *sending_, deliveryLock_,
            &chat_, [this](std::function<void()> work) { post(std::move(work)); });
        broadcast::WorkbenchServices w;
        w.chat = &chat_;
        w.deliveryLock = &deliveryLock_;
        w.qqTargets = &qqTargets_;
        w.clipboard = &clipboard_;
        w.fetchPicture = [](const std::string&) { return Bytes(); };
        workbench_ = std::make_unique<broadcast::Workbench>(form_, log_, dialogs_, clock_,
                                                            std::move(w));
    }

    void TearDown() override {
        if (sending_) {
            sending_->endAllWorkers();
            waitUntil([this] { return sending_->allWorkersEnded(); });
        }
        workbench_.reset();
        schedule_.reset();
        sending_.reset();
        routing_.reset();
        market_.stop();
        setHttpSettings(saved_);
    }

    std::filesystem::path dedupeFile() const { return home_.path() / "itemid.txt"; }

    void post(std::function<void()> work) {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(work));
    }
    // The window's thread (the test's) handles what was posted to it.
    void pump() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(postedMutex_);
            work.swap(posted_);
        }
        for (auto& w : work)
            w();
    }
    // Pumps until done() holds, for at most a minute of real time.
    bool waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // No worker moves and no window work runs: the lists and the desktop
    // can be read as a whole.
    bool quiet() {
        if (deliveryLock_.windowWorkInProgress())
            return false;
        const SendState state = sending_->state();
        if (state == SendState::Idle)
            return sending_->allWorkersEnded();
        const auto worker = sending_->workerControl();
        return state != SendState::Running && worker != nullptr &&
               worker->awaitHeld(std::chrono::milliseconds(0));
    }

    void queueOffer(bool pushed) {
        const std::size_t n = created_++;
        if (pushed)
            broadcast::insertPendingFirst(form_, offerText(n), broadcast::kKindFollow);
        else
            broadcast::appendPending(form_, offerText(n), broadcast::kKindCollected);
    }

    // Reads the desktop's transcript since the last harvest into the
    // deliveries per group, and clears it.
    void harvestTranscript() {
        using A = platform::SimulatedDesktop::Action;
        for (const auto& step : desktop_.transcript()) {
            if (step.action != A::Keys || step.keys != platform::KeyChord::CtrlV ||
                !step.succeeded || !step.pasted || step.pasted->isImage)
                continue;
            const long n = tokenIn(step.pasted->data);
            if (n < 0)
                continue;  // the workbench's message, or an empty paste
            const auto group = groupOf_.find(step.foreground);
            ASSERT_NE(group, groupOf_.end()) << "an offer pasted outside the groups";
            if (++delivered_[group->second][n] == 2)
                ADD_FAILURE() << token(static_cast<std::size_t>(n)) << " delivered twice to "
                              << group->second;
        }
        desktop_.clearTranscript();
    }

    void checkInvariants() {
        ++checkRounds_;
        harvestTranscript();
        std::vector<int> seen(created_, 0);
        std::set<std::string> convertedIds;
        std::vector<QueueRecord> queued;
        const auto count = [&](const std::string& text, const char* where) {
            const long n = tokenIn(text);
            ASSERT_TRUE(n >= 0 && static_cast<std::size_t>(n) < created_)
                << "unknown offer in the " << where << " list: " << text;
            ++seen[static_cast<std::size_t>(n)];
        };
        for (const form::Row& r : form_.list(ctl::超级列表框_待推送列表).rows()) {
            count(r.cells[broadcast::kPendingOfferText], "pending");
            queued.push_back({r.cells[broadcast::kPendingOfferText],
                              r.cells[broadcast::kPendingQueueState],
                              r.cells[broadcast::kPendingSourceKind]});
        }
        for (const form::Row& r : form_.list(ctl::超级列表框_已推送列表).rows()) {
            count(r.cells[broadcast::kSentOfferText], "sent");
            if (r.cells[broadcast::kSentStatus] == conversion::kStatusConverted) {
                const long n = tokenIn(r.cells[broadcast::kSentOfferText]);
                convertedIds.insert(std::to_string(kFirstGoods + n));
            }
        }
        for (std::size_t n = 0; n < created_; ++n) {
            ++invariantChecks_;
            ASSERT_EQ(seen[n], 1) << token(n) << " is " << (seen[n] == 0 ? "lost" : "doubled")
                                  << " (check round " << checkRounds_ << ")";
        }

        // The dedupe list: in the box, in its file, and against the sent list.
        const std::string dedupe = form_.text(ctl::编辑框_过滤重复);
        std::set<std::string> listed;
        std::size_t lines = 0;
        for (std::size_t start = 0; start < dedupe.size();) {
            std::size_t end = dedupe.find("\r\n", start);
            if (end == std::string::npos)
                end = dedupe.size();
            if (end > start) {
                listed.insert(dedupe.substr(start, end - start));
                ++lines;
            }
            start = end + 2;
        }
        invariantChecks_ += 3;
        EXPECT_EQ(lines, listed.size()) << "a goods id twice in the dedupe list";
        // A worker held right after a conversion (paused, or waiting for the
        // daily window) has listed the goods while its offer is still queued:
        // that one offer may be ahead of the lists, none when no worker runs.
        const std::size_t ahead = sending_->state() == SendState::Idle ? 0 : 1;
        std::size_t listedAhead = 0;
        for (const std::string& id : listed) {
            if (convertedIds.contains(id))
                continue;
            const long n = std::stol(id) - kFirstGoods;
            if (++listedAhead > ahead || whereIs(n) != "queued")
                ADD_FAILURE() << "goods " << id << " in the dedupe list, its offer " << whereIs(n)
                              << "; its conversions:" << tracing_->trace(n);
        }
        for (const std::string& id : convertedIds) {
            if (!listed.contains(id))
                ADD_FAILURE() << "goods " << id << " converted but not in the dedupe list";
        }
        Bytes onDisk;
        if (!listed.empty()) {
            ASSERT_TRUE(readFileBytes(dedupeFile(), onDisk));
            EXPECT_EQ(gbkToUtf8(onDisk), dedupe);
        }

        // The queue as the program saves it, read back.
        ++invariantChecks_;
        const ProgramHome home(home_.path());
        ASSERT_TRUE(saveQueue(form_, home));
        Bytes saved;
        readFileBytes(home.root() / "ListGoods.txt", saved);
        std::vector<QueueRecord> readBack;
        for (const auto& fields : decodeQueueFile(saved))
            readBack.push_back({fields.size() > 0 ? fields[0] : "",
                                fields.size() > 1 ? fields[1] : "",
                                fields.size() > 2 ? fields[2] : ""});
        ASSERT_EQ(readBack, queued);
    }

    // A full look costs a pass over every offer and a save of the queue:
    // once per 100 offers sent is enough to catch a fault near where it happened.
    bool checkDue() {
        if (sentCount() < lastCheckedAt_ + 100)
            return false;
        lastCheckedAt_ = sentCount();
        return true;
    }

    // Where the offer stands, for a failure message.
    std::string whereIs(long n) {
        for (const form::Row& r : form_.list(ctl::超级列表框_已推送列表).rows()) {
            if (tokenIn(r.cells[broadcast::kSentOfferText]) == n)
                return "sent with status " + r.cells[broadcast::kSentStatus];
        }
        for (const form::Row& r : form_.list(ctl::超级列表框_待推送列表).rows()) {
            if (tokenIn(r.cells[broadcast::kPendingOfferText]) == n)
                return "queued";
        }
        return "nowhere";
    }

    std::size_t pendingCount() { return form_.list(ctl::超级列表框_待推送列表).rowCount(); }
    std::size_t sentCount() { return form_.list(ctl::超级列表框_已推送列表).rowCount(); }

    HomeFolder home_;
    HttpSettings saved_;
    const std::uint32_t seed_ = soakSeed();
    tools::FakeMarketplace market_{tools::MarketplaceHosts{}, soakMarketplace()};
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    affiliate::MarketplaceEndpoints endpoints_;
    VirtualClock clock_{makeLocalTime(2026, 5, 1, 9, 0, 0)};
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    affiliate::SessionValues session_;
    affiliate::TextCookieSource cookies_{"cookie2=live-session; _tb_token_=tok123"};
    AlwaysLoggedIn loggedIn_;
    platform::SimulatedClipboard clipboard_;
    platform::SimulatedDesktop desktop_{&clipboard_};
    QQShell shell_{desktop_};
    delivery::DesktopChatDelivery chat_{form_, log_, desktop_, clipboard_, shell_, clock_};
    broadcast::DeliveryLock deliveryLock_;
    broadcast::QQShortcutTargets qqTargets_;
    std::unique_ptr<conversion::Converter> converter_;
    std::unique_ptr<TracingConverter> tracing_;
    std::unique_ptr<broadcast::SendController> sending_;
    std::unique_ptr<broadcast::Schedule> schedule_;
    std::unique_ptr<broadcast::Workbench> workbench_;
    std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;
    std::atomic<std::size_t> reports_{0};

    std::map<platform::WindowHandle, std::string> groupOf_;
    std::size_t created_ = 0;
    std::map<std::string, std::map<long, int>> delivered_;
    std::size_t checkRounds_ = 0;
    std::size_t lastCheckedAt_ = 0;
    std::size_t invariantChecks_ = 0;
};

TEST_F(SoakTest, TenThousandOffersUnderFaultsAndMarketerActionsKeepEveryInvariant) {
    std::cout << "soak seed: " << seed_ << " (VELMORA_SOAK_SEED=" << seed_ << " repeats it)"
              << std::endl;
    const auto began = std::chrono::steady_clock::now();
    std::mt19937 random(seed_);
    market_.setRandomFaults(kFaultShare, kSoakFaults, seed_);
    for (std::size_t i = 0; i < kOffers; ++i)
        queueOffer(false);

    sending_->onStartClicked();
    ASSERT_NE(sending_->state(), SendState::Idle);
    std::size_t pushed = 0;
    std::size_t workbenchSends = 0;
    std::map<std::string, std::size_t> actions;
    const auto tooLong = began + std::chrono::seconds(280);
    std::uniform_int_distribution<int> percent(0, 99);

    // Until every offer is in the sent list, the worker running.
    while (sentCount() < created_ || sending_->state() != SendState::Running) {
        if (std::chrono::steady_clock::now() > tooLong) {
            const std::vector<std::string> lines = form::logMessages(form_.text(ctl::编辑框_运行日志));
            std::string last;
            for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
                last += "\n  " + lines[i];
            FAIL() << "too slow: " << pendingCount() << " offers still queued, " << sentCount()
                   << " sent, state " << static_cast<int>(sending_->state()) << "; the log ends:"
                   << last;
        }
        pump();
        const SendState state = sending_->state();
        if (state == SendState::WaitingForWindow) {
            // Night: on to the next morning, where the tick resumes the run.
            if (!quiet()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (checkDue()) {
                checkInvariants();
                if (HasFatalFailure())
                    return;
            }
            const LocalTime now = clock_.localNow();
            const int seconds = now.hour * 3600 + now.minute * 60 + now.second;
            const int morning = 8 * 3600 + 90;
            clock_.advance(std::chrono::seconds(seconds < morning ? morning - seconds
                                                                  : 86400 - seconds + morning));
            schedule_->scheduleTick();
            ++actions["night"];
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int roll = percent(random);
        if (roll < 82) {
            // The worker goes on alone.
        } else if (roll < 90) {
            schedule_->scheduleTick();
            ++actions["tick"];
        } else if (roll < 92) {
            if (created_ < kOffers + kSpareGoods) {
                queueOffer(true);
                ++pushed;
            }
        } else if (roll < 94) {
            const std::string n = std::to_string(workbenchSends++);
            form_.setText(ctl::编辑框_微信模板转化,
                          "工作台W" + n + " https://s.click.test/wb ￥Wb1234￥");
            form_.setText(ctl::编辑框_QQ群模板转化, "工作台W" + n + " https://s.click.test/wb");
            workbench_->sendSingle();
            ++actions["workbench"];
        } else if (roll < 99) {
            if (state != SendState::Running)
                continue;
            // Pause, look while the worker stands still (a full look once
            // enough went out since the last), resume.
            sending_->onPauseClicked();
            ASSERT_TRUE(waitUntil([this] { return quiet(); }));
            if (checkDue()) {
                checkInvariants();
                if (HasFatalFailure())
                    return;
            }
            if (sending_->state() == SendState::Paused)
                sending_->onPauseClicked();
            ++actions["pause"];
        } else {
            // Stop, look, start again.
            sending_->onStartClicked();
            ASSERT_EQ(sending_->state(), SendState::Idle);
            ASSERT_TRUE(waitUntil([this] { return quiet(); }));
            if (checkDue()) {
                checkInvariants();
                if (HasFatalFailure())
                    return;
            }
            sending_->onStartClicked();
            ++actions["stop"];
        }
    }

    sending_->onStartClicked();
    ASSERT_TRUE(waitUntil([this] { return quiet(); }));
    checkInvariants();
    EXPECT_EQ(pendingCount(), 0u);
    const std::size_t sent = sentCount();
    EXPECT_EQ(sent, created_);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - began);
    std::size_t deliveries = 0;
    for (const auto& [group, offers] : delivered_)
        deliveries += offers.size();
    std::cout << "soak: " << created_ << " offers (" << kOffers << " queued, " << pushed
              << " pushed), " << sent << " sent, " << deliveries << " deliveries to "
              << delivered_.size() << " groups, " << workbenchSends << " workbench sends, "
              << market_.faultsServed() << " faults served, " << checkRounds_
              << " check rounds, " << invariantChecks_ << " invariant checks, " << actions["pause"]
              << " pauses, " << actions["stop"] << " stops, " << actions["tick"] << " ticks, "
              << actions["night"] << " nights, seed " << seed_ << ", " << took.count() << " s"
              << std::endl;
    // The faults did happen, and most offers still went out.
    EXPECT_GT(market_.faultsServed(), 0u);
    EXPECT_EQ(delivered_.size(), 5u);
}

}  // namespace
}  // namespace velmora
