#pragma once

// The service's HTTP API (velmora-service): the endpoints under /api on a
// cpp-httplib server, each behind the bearer token. The server is the
// caller's, so that a web console can add its pages beside them.
//
// Threads: the server's threads never touch the form model's handlers or the
// subsystems that live on the core's thread: every change goes over to the
// core's loop (posted, waited for with a timeout) and only thread-safe state
// is read here.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/core.h"
#include "velmora/form/form_model.h"
#include "velmora/settings/program_home.h"

namespace velmora::service {

// Bodies larger than this are refused with 413.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
// The source word of rows queued through the API.
inline constexpr std::string_view kApiSource = "接口";

// 32 random bytes as base64url without padding (43 characters); empty text
// when the system gave no randomness.
std::string randomSecret();

// The token file "data/service-token": made at the first start (32 random
// bytes, base64url without padding) with mode 0600, read afterwards. Empty
// text when it could neither be read nor made.
std::string loadOrMakeToken(const ProgramHome& home);
// True when the header is exactly "Bearer TOKEN"; compared in constant time.
bool tokenMatches(std::string_view authorization, std::string_view token);

// "HOST:PORT" ("[::1]:PORT" for IPv6). False for anything else.
bool parseListen(std::string_view listen, std::string& host, int& port);
bool isLoopback(std::string_view host);

// Every line of the operation log, numbered from 1, the last kKept of them
// kept for GET /api/log; each new line also goes to the sink (standard error,
// the journal). Thread-safe.
class LogLines final : public form::FormObserver {
  public:
    static constexpr std::size_t kKept = 5000;
    using Sink = std::function<void(std::string_view line)>;
    LogLines(form::FormModel& form, Sink sink);
    ~LogLines() override;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    struct Line {
        std::uint64_t n = 0;
        std::string text;
    };
    // Lines numbered above `after`, at most `limit` of them, oldest first.
    std::vector<Line> after(std::uint64_t after, std::size_t limit) const;

    void controlChanged(const form::ControlChange& change) override;
    void listChanged(form::ControlId, const form::ListChange&) override {}

  private:
    void add(std::string_view text);

    form::FormModel& form_;
    Sink sink_;
    mutable std::mutex mutex_;
    std::string partial_;
    std::deque<Line> lines_;
    std::uint64_t next_ = 1;
};

// The QQ groups the service delivers to, kept in "data/service-groups.txt"
// ("id<TAB>name" a line) and shown as the QQ group list with OneBot targets.
struct SelectedGroup {
    std::int64_t id = 0;
    std::string name;
};
std::vector<SelectedGroup> loadSelectedGroups(const ProgramHome& home);
bool saveSelectedGroups(const ProgramHome& home, const std::vector<SelectedGroup>& groups);
// Replaces the QQ group list by the groups (targets "onebot:<id>") under the
// delivery lock, so that no delivery sees half a list. Not on the core's
// thread: it waits for a delivery under way.
void showSelectedGroups(Core& core, const std::vector<SelectedGroup>& groups);

// Keeps "ListGoods.txt" current while the service runs: every change of the
// pending list is saved on the core's thread soon after (changes close
// together are saved once), so that a killed service loses no queued offer
// and sends none twice.
class QueueKeeper final : public form::FormObserver {
  public:
    explicit QueueKeeper(Core& core);
    ~QueueKeeper() override;
    QueueKeeper(const QueueKeeper&) = delete;
    QueueKeeper& operator=(const QueueKeeper&) = delete;

    void controlChanged(const form::ControlChange&) override {}
    void listChanged(form::ControlId list, const form::ListChange& change) override;

  private:
    Core& core_;
    std::shared_ptr<std::atomic<bool>> due_;
};

class ServiceApi {
  public:
    // The core, the log and the token outlive the API.
    ServiceApi(Core& core, const LogLines& log, std::string token);

    // A second way in for requests without the bearer token (the web
    // console's session cookie): Admitted lets the request through, Answered
    // means the response is filled (a refusal), Unknown gives the usual 401.
    enum class Admission { Admitted, Answered, Unknown };
    using Admitter = std::function<Admission(const httplib::Request&, httplib::Response&)>;

    // Mounts /api/* on the server with the token check, the body limit, and
    // JSON errors for what the server refuses itself (404, 413).
    void mount(httplib::Server& server, Admitter admitter = {});

    // How long a handler waits for the core's thread.
    static constexpr std::chrono::seconds kLoopWait{10};

  private:
    struct Answer {
        int status = 200;
        std::string json;
    };
    // Runs the work on the core's thread and waits for it; nullopt when it
    // did not run in time.
    std::optional<Answer> onLoop(std::function<Answer()> work);
    Answer status();
    Answer queue(const httplib::Request& request);
    Answer addToQueue(const httplib::Request& request);
    Answer removeFromQueue(const httplib::Request& request);
    Answer sending(std::string_view what);
    Answer groups();
    Answer selectGroups(const httplib::Request& request);
    Answer log(const httplib::Request& request);
    Answer login();
    bool loginPicture(std::string& png);

    Core& core_;
    const LogLines& log_;
    const std::string token_;
    std::mutex groupsMutex_;  // the last group list the host gave
    std::vector<SelectedGroup> hostGroups_;
};

}  // namespace velmora::service
