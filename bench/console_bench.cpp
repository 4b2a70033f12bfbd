// The web console's answers from a running velmora-service whose queue holds
// 10,000 offers: what 概览 asks every two seconds (the status and the
// schedule) and one page of 群发列表 from the middle of the queue, each over
// a kept HTTP connection as the browser has it. The statistics' own queries
// over 1,000,000 rows are stats_bench's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/settings.h"

#include "../tests/support/service_process.h"
#include "bench_check.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kQueued = 10'000;

// The service on a home of its own with 10,000 queued offers, once per run.
class Service {
  public:
    Service() {
        std::string name = (fs::temp_directory_path() / "velmora-console-bench-XXXXXX").string();
        home_ = ::mkdtemp(name.data());
        port_ = testing_support::freePort();
        writeFileAtomic(home_ / "velmora.ini",
                        "[service]\nlisten=127.0.0.1:" + std::to_string(port_) + "\n");
        const ProgramHome home(home_);
        form::FormModel form;
        for (int i = 0; i < kQueued; ++i)
            broadcast::appendPending(form,
                                     "精选好物第" + std::to_string(i) +
                                         "号 券后19.9元\r\n领券：https://shop.m.market.test/coupon?id=" +
                                         std::to_string(530000 + i),
                                     "采集");
        const form::OperationLog log(form, systemClock());
        saveSettings(form, home, DeploymentConfig::load(home).credentialPassphrase(), log);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(VELMORA_SERVICE, VELMORA_SERVICE, "--home", home_.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 300 && token_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Bytes text;
            if (readFileBytes(home_ / "data" / "service-token", text) && text.size() > 32)
                token_ = text.substr(0, text.find('\n'));
        }
    }
    ~Service() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    int port() const { return port_; }
    const std::string& token() const { return token_; }

  private:
    fs::path home_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string token_;
};

Service& service() {
    static Service s;
    return s;
}

// A kept connection with the token, once the service answers.
std::unique_ptr<httplib::Client> client(benchmark::State& state) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", service().port());
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // as browsers have it
    c->set_bearer_token_auth(service().token());
    for (int i = 0; i < 300; ++i) {
        const auto r = c->Get("/api/status");
        if (r && r->status == 200 &&
            nlohmann::json::parse(r->body)["queue"]["pending"] == kQueued)
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bench::check(state, false, "the service did not answer with its 10,000 queued offers");
    return nullptr;
}

void BM_OverviewAnswer(benchmark::State& state) {
    const auto c = client(state);
    if (!c)
        return;
    for (auto _ : state) {
        const auto status = c->Get("/api/status");
        const auto schedule = c->Get("/api/schedule");
        if (!bench::check(state, status && status->status == 200 && schedule && schedule->status == 200 &&
                                     nlohmann::json::parse(status->body)["queue"]["pending"] == kQueued,
                          "the overview's answers"))
            return;
    }
}
BENCHMARK(BM_OverviewAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueuePageAnswer(benchmark::State& state) {
    const auto c = client(state);
    if (!c)
        return;
    for (auto _ : state) {
        const auto page = c->Get("/api/queue?offset=5000&limit=50");
        if (!bench::check(state, page && page->status == 200, "a queue page"))
            return;
        const auto json = nlohmann::json::parse(page->body);
        if (!bench::check(state, json["total"] == kQueued && json["rows"].size() == 50u,
                          "50 rows of 10,000"))
            return;
    }
}
BENCHMARK(BM_QueuePageAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
