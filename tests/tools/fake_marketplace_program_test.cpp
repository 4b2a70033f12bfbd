// The fake-marketplace program's options and the demo catalogue's pictures.

#include "velmora/tools/fake_marketplace_program.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velmora/tools/demo_catalogue.h"

namespace velmora::tools {
namespace {

using Args = std::vector<std::string>;

TEST(FakeMarketplaceOptions, ReadsEveryOptionAndKeepsTheDefaults) {
    std::string error;
    auto options = parseFakeMarketplaceOptions({"--state-dir", "/tmp/s"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->stateDir, "/tmp/s");
    EXPECT_EQ(options->account, "demo");
    EXPECT_EQ(options->pushServer, "");

    options =
        parseFakeMarketplaceOptions({"--update-version", "1.36", "--state-dir", "d", "--account",
                                     "a", "--password", "p", "--push-server", "127.0.0.1"},
                                    error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->updateVersion, "1.36");
    EXPECT_EQ(options->account, "a");
    EXPECT_EQ(options->password, "p");
    EXPECT_EQ(options->pushServer, "127.0.0.1");

    options = parseFakeMarketplaceOptions({"--state-dir", "d", "--fault",
                                           "pub.union.test/items/search.json=hang", "--fault",
                                           "a.test/x=y=bomb", "--random-faults", "3", "--seed", "7"},
                                          error);
    ASSERT_TRUE(options) << error;
    ASSERT_EQ(options->faults.size(), 2u);
    EXPECT_EQ(options->faults[0].host, "pub.union.test");
    EXPECT_EQ(options->faults[0].path, "/items/search.json");
    EXPECT_EQ(options->faults[0].fault, Fault::Hang);
    EXPECT_EQ(options->faults[1].path, "/x=y");
    EXPECT_EQ(options->faults[1].fault, Fault::CompressedBomb);
    EXPECT_EQ(options->randomFaultPercent, 3);
    EXPECT_EQ(options->seed, 7u);
}

TEST(FakeMarketplaceOptions, RefusesWhatItCannotUse) {
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{}, "--state-dir is required"},
        {{"--state-dir"}, "--state-dir needs a value"},
        {{"--state-dir", "d", "--port", "1"}, "unknown option --port"},
        {{"--state-dir", "d", "--account"}, "--account needs a value"},
        {{"--state-dir", "d", "--fault", "a.test=hang"}, "--fault wants HOST/PATH=KIND, not a.test=hang"},
        {{"--state-dir", "d", "--fault", "a.test/x=melt"}, "--fault wants HOST/PATH=KIND, not a.test/x=melt"},
        {{"--state-dir", "d", "--random-faults", "150"}, "--random-faults wants a percentage, not 150"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseFakeMarketplaceOptions(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}

// Every goods has an offer and a picture of its own that is a 240×240 PNG.
TEST(DemoCatalogue, OffersAndPicturesMatchTheGoods) {
    MarketplaceState state;
    addDemoCatalogue(state);
    const std::vector<std::string> offers = demoOffers();
    ASSERT_EQ(offers.size(), 12u);
    ASSERT_EQ(state.goods.size(), offers.size());
    std::set<Bytes> pictures;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        EXPECT_NE(offers[i].find("itemId=" + state.goods[i].itemId), std::string::npos);
        EXPECT_EQ(offers[i].rfind(state.goods[i].title, 0), 0u);
        const Bytes png = demoPicture(static_cast<int>(i));
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), Bytes("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(png.substr(16, 8), Bytes("\0\0\0\xF0\0\0\0\xF0", 8));
        pictures.insert(png);
    }
    EXPECT_EQ(pictures.size(), offers.size());
}

}  // namespace
}  // namespace velmora::tools
