#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "velmora/common/cookies.h"

#include "bench_check.h"

namespace {

// A logged-in affiliate session: 30 cookies, some long.
std::string sessionCookies() {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        if (!text.empty())
            text += "; ";
        text += "ck" + std::to_string(i) + "_" + std::string(static_cast<std::size_t>(i % 4), 'x');
        text += "=";
        text += std::string(static_cast<std::size_t>(8 + (i * 7) % 60),
                            static_cast<char>('a' + i % 26));
    }
    return text;
}

// What one platform answer sets: three known cookies renewed, two new.
const std::string kFresh =
    "ck3_xxx=renewedtoken0123456789; ck7_xxx=cafe01; ck12_=0f3c2a9b8d7e6f5a4b3c2d1e0f; "
    "isg=BPz3-k9XqL2mNvR8sT1uW4yZ6aC5dE7f; tfstk=c2_5dYq3";

const std::string kAnswerHeaders =
    "Server: Tengine\r\n"
    "Date: Tue, 05 Mar 2024 08:00:00 GMT\r\n"
    "Content-Type: application/json;charset=UTF-8\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Connection: keep-alive\r\n"
    "Vary: Accept-Encoding\r\n"
    "Set-Cookie: _tb_token_=e3b7a9f15d2c8; Domain=.example.test; Path=/; HttpOnly\r\n"
    "Set-Cookie: cookie2=1f2e3d4c5b6a79880716253443526170; Domain=.example.test; Path=/\r\n"
    "Set-Cookie: t=8d9c0b1a2f3e4d5c6b7a8998a7b6c5d4; Domain=.example.test; "
    "Expires=Wed, 05-Mar-2025 08:00:00 GMT; Path=/\r\n"
    "Set-Cookie: v=0; Domain=.example.test; Path=/\r\n"
    "Set-Cookie: unb=2200123456789; Domain=.example.test; Path=/; HttpOnly\r\n"
    "Set-Cookie: sgcookie=E100aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789; Path=/; Secure\r\n"
    "Set-Cookie: lgc=deleted; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Path=/\r\n"
    "Set-Cookie: cookie2=2f3e4d5c6b7a8988; Domain=.example.test; Path=/\r\n"
    "Cache-Control: no-cache\r\n"
    "Strict-Transport-Security: max-age=31536000\r\n";

void BM_MergeSessionCookies(benchmark::State& state) {
    const std::string session = sessionCookies();
    std::string merged;
    for (auto _ : state) {
        merged = velmora::merge_cookies(session, kFresh);
        benchmark::DoNotOptimize(merged);
    }
    // The five fresh pairs first, then the 27 session pairs they do not renew.
    const bool ok = merged.starts_with(std::string(kFresh) + "; ck0_=aaaaaaaa; ck1_x=") &&
                    std::count(merged.begin(), merged.end(), '=') == 32 &&
                    merged.find("ck3_xxx=ddd") == std::string::npos &&
                    merged.ends_with(std::string("ck29_x=") + std::string(31, 'd'));
    velmora::bench::check(state, ok, merged);
}
BENCHMARK(BM_MergeSessionCookies);

void BM_ExtractSetCookies(benchmark::State& state) {
    std::string pairs;
    for (auto _ : state) {
        pairs = velmora::extract_set_cookies(kAnswerHeaders);
        benchmark::DoNotOptimize(pairs);
    }
    // Reverse header order, the last cookie2 only, the deletion skipped.
    velmora::bench::check(
        state,
        pairs == "cookie2=2f3e4d5c6b7a8988; sgcookie=E100aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789; "
                 "unb=2200123456789; v=0; t=8d9c0b1a2f3e4d5c6b7a8998a7b6c5d4; "
                 "_tb_token_=e3b7a9f15d2c8",
        pairs);
}
BENCHMARK(BM_ExtractSetCookies);

}  // namespace
