// Reading one page of search results: the collection runs parse a 40-row
// answer and read eight fields of every row by path.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "velmora/common/json_path.h"

#include "bench_check.h"

namespace {

constexpr int kRows = 40;
constexpr std::array<std::string_view, 8> kFields = {
    "title", "zkPrice", "auctionId", "tkRate", "couponAmount", "biz30day", "shopTitle", "pictUrl"};

std::string searchAnswer() {
    std::string text = R"({"data":{"pageList":[)";
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            text += ',';
        text +=
            R"({"title":"夏季新款<span class=H>纯棉</span>短袖T恤男士宽松半袖)" + n +
            R"(","zkPrice":)" + std::to_string(19 + i) + R"(.9,"auctionId":)" +
            std::to_string(600000000000LL + i * 7919) + R"(,"tkRate":)" +
            std::to_string(5 + i % 30) + R"(.5,"couponAmount":)" + std::to_string(i % 4 * 5) +
            R"(,"biz30day":)" + std::to_string(1000 + i * 37) +
            R"(,"shopTitle":"优选服饰旗舰店\/)" + n +
            R"(","pictUrl":"\/\/img.alicdn.com\/bao\/uploaded\/i4\/)" + n +
            R"(\/O1CN01abcdefg_!!0-item_pic.jpg","userType":1,"dayLeft":-1,"hasRecommended":false,)"
            R"("couponInfo":"满99元减10元","couponEffectiveStartTime":"2017-02-21"})";
    }
    text += R"(],"head":{"version":"1.0","status":"OK","pageNo":1,"pageSize":40,"docsfound":1234,)"
            R"("responseTxt":"成功","errmsg":null}},"info":{"message":null,"ok":true}})";
    return text;
}

std::array<std::array<std::string, kFields.size()>, kRows> rowPaths() {
    std::array<std::array<std::string, kFields.size()>, kRows> paths;
    for (int i = 0; i < kRows; ++i) {
        for (std::size_t f = 0; f < kFields.size(); ++f) {
            paths[static_cast<std::size_t>(i)][f] =
                "data.pageList[" + std::to_string(i) + "]." + std::string(kFields[f]);
        }
    }
    return paths;
}

void BM_ParseAndReadPage(benchmark::State& state) {
    const std::string text = searchAnswer();
    velmora::JsonDoc check;
    if (!velmora::json_parse(check, text) || velmora::json_count(check, "data.pageList") != kRows) {
        state.SkipWithError("answer does not parse");
        return;
    }
    std::string lastId;
    std::size_t values = 0;
    for (auto _ : state) {
        velmora::JsonDoc doc;
        velmora::json_parse(doc, text);
        const std::size_t rows = velmora::json_count(doc, "data.pageList");
        values = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            // Built per row, as the collection loop does.
            const std::string row = "data.pageList[" + std::to_string(i) + "].";
            for (const auto field : kFields) {
                std::string value = velmora::json_get(doc, row + std::string(field));
                values += !value.empty();
                benchmark::DoNotOptimize(value);
                if (field == "auctionId")
                    lastId = std::move(value);
            }
        }
    }
    velmora::bench::check(
        state, values == kRows * kFields.size() && lastId == std::to_string(600000000000LL + 39 * 7919),
        std::to_string(values) + " values, last id " + lastId);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndReadPage);

void BM_GetAllFields(benchmark::State& state) {
    velmora::JsonDoc doc;
    if (!velmora::json_parse(doc, searchAnswer()) ||
        velmora::json_get(doc, "data.pageList[39].title").empty()) {
        state.SkipWithError("answer does not parse");
        return;
    }
    const auto paths = rowPaths();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& row : paths) {
            for (const auto& path : row) {
                const std::string value = velmora::json_get(doc, path);
                bytes += value.size();
                benchmark::DoNotOptimize(value);
            }
        }
    }
    std::size_t expected = 0;
    for (const auto& row : paths) {
        for (const auto& path : row)
            expected += velmora::json_get(doc, path).size();
    }
    velmora::bench::check(state, bytes == expected && expected > kRows * kFields.size(),
                          std::to_string(bytes) + " bytes read, " + std::to_string(expected));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kFields.size()));
}
BENCHMARK(BM_GetAllFields);

}  // namespace
