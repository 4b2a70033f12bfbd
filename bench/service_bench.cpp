// velmora-service as it runs all day: started with a 10,000-row queue on a
// home logged in to the fake marketplace, beside the OneBot stand-in.
//
//   BM_ServiceResidentMemory  the service process's resident memory once the
//                             login is through and it has settled (the login
//                             helper's memory is its own process's and is
//                             shown as helper_MB while it is still up);
//   BM_OneBotDeliveryCpu      the service's CPU time (user and system) per
//                             send_group_msg, sending the fake's offers to two
//                             groups with no pause (each offer's conversion
//                             included).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/service_process.h"
#include "bench_check.h"
#include "velmora/tools/demo_catalogue.h"
#include "velmora/tools/onebot_stub.h"

namespace velmora {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::size_t kQueuedRows = 10000;

// A field of /proc/PID/status in kB; 0 when the process or field is gone.
long statusKb(long pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

// User and system time of the process, in milliseconds.
double cpuMs(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
        if (i == 15)
            break;
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The login helper's process, a child of the service, while it is up.
long helperPid(long service) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (statusKb(std::stol(name), "PPid") == service)
            return std::stol(name);
    }
    return 0;
}

class RunningService {
  public:
    RunningService(std::size_t rows, const std::string& singlePause) {
        stub_.setGroups({{111, "一群"}, {222, "二群"}});
        stub_.start(0, "stub-token");
        port_ = freePort();
        // The fake's demo offers over and over: each converts against it.
        const std::vector<std::string> demo = tools::demoOffers();
        std::vector<std::string> offers;
        offers.reserve(rows);
        for (std::size_t i = 0; i < rows; ++i)
            offers.push_back(demo[i % demo.size()]);
        const std::string ini = market().endpointsIni() + "[onebot]\nurl=ws://127.0.0.1:" +
                                std::to_string(stub_.port()) +
                                "\naccess_token=stub-token\n[service]\nlisten=127.0.0.1:" +
                                std::to_string(port_) + "\n";
        ok_ = writeServiceHome(home_.path(), ini, offers, singlePause);
        if (!ok_)
            return;
        child_ = std::make_unique<Child>(
            std::vector<std::string>{VELMORA_SERVICE, "--home", home_.path().string()},
            home_.path() / "service.err");
        // A login that gave up on a busy machine is asked again.
        ok_ = false;
        for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
            ok_ = eventually(
                [&] {
                    const json s = status();
                    return s.value("login", json::object()).value("state", "") == "logged_in";
                },
                45s);
            if (!ok_)
                post("/api/login");
        }
    }
    ~RunningService() {
        if (child_) {
            child_->signal(SIGTERM);
            child_->waitExit(15s);
        }
    }
    bool ok() const { return ok_; }
    long pid() const { return child_ ? child_->pid() : 0; }
    std::string err() const { return readText(home_.path() / "service.err"); }

    json status() { return get("/api/status"); }
    int post(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(15);
        const httplib::Result r = client.Post(path, headers(), "{}", "application/json");
        return r ? r->status : 0;
    }
    std::size_t sends() const {
        std::size_t n = 0;
        for (const std::string& line : stub_.calls())
            n += line.find("\"send_group_msg\"") != std::string::npos ? 1 : 0;
        return n;
    }

  private:
    static FakeMarketplaceProgram& market() {
        static FakeMarketplaceProgram program(VELMORA_FAKE_MARKETPLACE);
        static const bool flagged =
            ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", program.chromiumFlags().c_str(), 1) == 0;
        (void)flagged;
        return program;
    }
    httplib::Headers headers() const {
        std::string token = readText(home_.path() / "data" / "service-token");
        while (!token.empty() && token.back() == '\n')
            token.pop_back();
        return {{"Authorization", "Bearer " + token}};
    }
    json get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2);
        client.set_read_timeout(15);
        const httplib::Result r = client.Get(path, headers());
        if (!r || r->status != 200)
            return json::object();
        return json::parse(r->body, nullptr, false);
    }

    tools::TempDir home_;
    tools::OneBotStub stub_;
    int port_ = 0;
    bool ok_ = false;
    std::unique_ptr<Child> child_;
};

void BM_ServiceResidentMemory(benchmark::State& state) {
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        RunningService service(kQueuedRows, "1");
        if (!bench::check(state, service.ok(), "the service did not log in"))
            return;
        if (!bench::check(state, service.status()["queue"]["pending"] == kQueuedRows,
                          "the queue restored"))
            return;
        // Settled: the restored queue saved, the first session check done.
        std::this_thread::sleep_for(5s);
        const long helper = helperPid(service.pid());
        state.counters["rss_MB"] = static_cast<double>(statusKb(service.pid(), "VmRSS")) / 1024.0;
        state.counters["hwm_MB"] = static_cast<double>(statusKb(service.pid(), "VmHWM")) / 1024.0;
        state.counters["helper_MB"] =
            helper != 0 ? static_cast<double>(statusKb(helper, "VmRSS")) / 1024.0 : 0.0;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    }
}
BENCHMARK(BM_ServiceResidentMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OneBotDeliveryCpu(benchmark::State& state) {
    constexpr std::size_t kOffers = 100;
    for (auto _ : state) {
        RunningService service(kOffers, "0");
        if (!bench::check(state, service.ok(), "the service did not log in"))
            return;
        const double before = cpuMs(service.pid());
        const auto begun = std::chrono::steady_clock::now();
        if (!bench::check(state, service.post("/api/sending/start") == 200, "sending started"))
            return;
        const bool all = eventually([&] { return service.sends() >= 2 * kOffers; }, 120s);
        const double used = cpuMs(service.pid()) - before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (!bench::check(state, all && service.sends() == 2 * kOffers,
                          "each offer once to each group, " + std::to_string(service.sends()) +
                              " sends"))
            return;
        state.counters["cpu_ms_per_delivery"] = used / static_cast<double>(2 * kOffers);
        state.counters["deliveries_per_s"] = static_cast<double>(2 * kOffers) / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_OneBotDeliveryCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
