#include <benchmark/benchmark.h>

#include <cstdint>
#include <regex>
#include <string>

#include "velmora/common/pattern.h"

#include "bench_check.h"

namespace {

constexpr const char* kOfferPattern =
    "标题：(.*?)<br>\n推荐理由：(.*?)<[\\S|\\s]*?优惠券链接：(.*?)<br>\n商品链接：(.*?)<br>";

const char* const kWords[] = {"加厚", "羊毛衫", "儿童",   "保温杯", "纯棉",      "夏季",
                              "新款", "男士",   "女装",   "套装",   "316不锈钢", "便携",
                              "家用", "大容量", "防水",   "运动鞋", "零食",      "礼盒",
                              "包邮", "正品",   "旗舰店", "特价",   "清仓",      "热卖"};

class Random {
  public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::string words(int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += kWords[next() % std::size(kWords)];
        return out;
    }

  private:
    std::uint64_t state_ = 42;
};

// A vendor listing page as the collector fetches it: page chrome, offers in
// list items with <br> and line feeds, and now and then an advert block or an
// offer the pattern must pass over.
std::string buildListingPage(std::size_t targetBytes, std::size_t& offers) {
    Random random;
    offers = 0;
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>优惠券直播 - "
        "第1页</title>\n<script type=\"text/javascript\">var page = 1; var total = 90;</script>\n"
        "</head>\n<body>\n<div class=\"nav\"><a href=\"/\">首页</a> | <a href=\"/m/\">9块9包邮</a> "
        "| <a href=\"/plus/\">精选推荐</a></div>\n<ul class=\"caiji-list\">\n";
    int n = 0;
    while (page.size() < targetBytes) {
        ++n;
        const std::string id = std::to_string(520000000000ULL + random.next());
        if (n % 25 == 0) {
            page += "<div class=\"ad\"><a href=\"/go/" + id + "\">" + random.words(6) +
                    "</a><br>\n限时抢购，" + random.words(4) + "！</div>\n";
            continue;
        }
        ++offers;
        page += "<li class=\"item\">\n<div class=\"txt\">标题：" + random.words(4) +
                "<br>\n推荐理由：" + random.words(10) + "，领券立减" +
                std::to_string(random.next() % 50 + 5) +
                "元，到手价更低！<br>\n<img src=\"http://img.example.com/bao/uploaded/i" +
                std::to_string(random.next() % 4) + "/" + id + ".jpg_310x310.jpg\" /><br>\n原价：" +
                std::to_string(random.next() % 200 + 20) + ".00元 券后价：" +
                std::to_string(random.next() % 100 + 9) + ".90元<br>\n月销量：" +
                std::to_string(random.next() % 20000) +
                "件<br>\n优惠券链接：https://uland.example.com/coupon/edetail?activityId=" +
                std::to_string(random.next()) + "&amp;itemId=" + id +
                "&amp;pid=mm_1_2_3<br>\n商品链接：https://item.example.com/item.htm?id=" + id +
                "<br>\n</div>\n<div class=\"time\">2019-03-0" +
                std::to_string(random.next() % 9 + 1) + " 10:2" +
                std::to_string(random.next() % 10) + "</div>\n</li>\n";
    }
    page +=
        "</ul>\n<div class=\"pages\"><a href=\"/m/caiji_user-1-4376-2.html\">下一页</a>"
        "</div>\n</body>\n</html>\n";
    return page;
}

std::size_t pageOffers = 0;

// The page and, in pageOffers, how many offers it holds: each must match.
const std::string& oneMegabytePage() {
    static const std::string page = buildListingPage(1 << 20, pageOffers);
    return page;
}

void offerPatternPcre2(benchmark::State& state) {
    const std::string& text = oneMegabytePage();
    velmora::MatchSet set;
    for (auto _ : state) {
        velmora::findAllMatches(kOfferPattern, text, set);
        benchmark::DoNotOptimize(set);
    }
    state.counters["matches"] = static_cast<double>(velmora::matchCount(set));
    velmora::bench::check(state, velmora::matchCount(set) == pageOffers,
                          std::to_string(velmora::matchCount(set)) + " matches, " +
                              std::to_string(pageOffers) + " offers");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(offerPatternPcre2)->Name("OfferPattern/pcre2/1MB")->Unit(benchmark::kMillisecond);

void offerPatternStdRegex(benchmark::State& state) {
    const std::string& text = oneMegabytePage();
    const std::regex re(kOfferPattern,
                        std::regex::ECMAScript | std::regex::icase | std::regex::multiline);
    std::size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
            benchmark::DoNotOptimize(it->str(4));
            ++count;
        }
    }
    state.counters["matches"] = static_cast<double>(count);
    velmora::bench::check(state, count == pageOffers,
                          std::to_string(count) + " matches, " + std::to_string(pageOffers) +
                              " offers");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(offerPatternStdRegex)->Name("OfferPattern/std_regex/1MB")->Unit(benchmark::kMillisecond);

}  // namespace
