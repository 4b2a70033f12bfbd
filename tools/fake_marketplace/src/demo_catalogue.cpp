#include "velmora/tools/demo_catalogue.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace velmora::tools {
namespace {

struct DemoItem {
    const char* title;
    const char* price;
    const char* coupon;
    const char* sales;
    const char* rate;
    const char* praise;
    std::uint32_t colour;  // 0xRRGGBB of the picture
};

constexpr std::array<DemoItem, 12> kItems = {{
    {"加厚纯棉浴巾", "39.9", "10", "5230", "20", "吸水不掉毛，全家都能用", 0x3A7BD5},
    {"不锈钢保温杯", "49", "15", "3180", "18", "12小时保温，办公室必备", 0xD53A3A},
    {"无线蓝牙耳机", "99", "30", "8800", "25", "降噪长续航，通勤好伴侣", 0x2E2E2E},
    {"儿童益智积木", "69", "20", "2410", "22", "大颗粒不怕吞，宝宝爱玩", 0xF2B705},
    {"厨房收纳置物架", "35.8", "8", "1960", "16", "免打孔安装，台面瞬间清爽", 0x7A9E3A},
    {"男士运动短袜10双", "29.9", "10", "12000", "30", "纯棉透气，一次买够一季", 0x5B5B8F},
    {"速干冰丝凉席", "89", "25", "760", "21", "夏天睡得凉快", 0x39B5C9},
    {"陶瓷早餐碗套装", "45", "12", "1320", "19", "釉下彩，可进微波炉", 0xE08A3C},
    {"便携小风扇", "25.9", "6", "9400", "24", "USB充电，三档风力", 0x9C4DCC},
    {"护手霜礼盒", "59", "20", "2870", "28", "五支装，送人自用都合适", 0xE85D9A},
    {"真丝眼罩", "19.9", "5", "4050", "26", "遮光助眠，出差必带", 0x8C6D4F},
    {"桌面手机支架", "15.8", "5", "15200", "27", "可调角度，追剧不累手", 0x4F8C6D},
}};

std::string itemId(std::size_t index) {
    return std::to_string(530001 + index);
}

std::string activityId(std::size_t index) {
    return "demo" + std::to_string(index + 1);
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, 4);
    typed += data;
    out += typed;
    appendBigEndian(
        out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
}

}  // namespace

void addDemoCatalogue(MarketplaceState& state) {
    for (std::size_t i = 0; i < kItems.size(); ++i) {
        const DemoItem& item = kItems[i];
        FakeGoods g;
        g.itemId = itemId(i);
        g.title = item.title;
        g.pictUrl = "//" + std::string(kDemoPictureHost) + "/demo/" + g.itemId + ".png";
        g.couponAmount = item.coupon;
        g.zkPrice = item.price;
        g.biz30day = item.sales;
        g.tkRate = item.rate;
        g.sellerId = std::to_string(7501 + i);
        g.nick = std::string(item.title) + "小店";
        g.shopScores = {"4.8", "4.8", "4.9"};
        state.goods.push_back(g);
        state.coupons.push_back({g.sellerId, activityId(i), item.coupon, "5000", "320", true});
    }
}

void serveDemoPictures(FakeMarketplace& market) {
    for (std::size_t i = 0; i < kItems.size(); ++i) {
        // The program asks for the 480×480 rendition of the picture.
        const std::string path = "/demo/" + itemId(i) + ".png_480x480.jpg";
        const Bytes picture = demoPicture(static_cast<int>(i));
        market.on(kDemoPictureHost, path, [picture](const RecordedRequest&, MarketplaceState&) {
            return CannedResponse{200, {}, picture, "image/png"};
        });
    }
}

std::vector<std::string> demoOffers() {
    std::vector<std::string> offers;
    for (std::size_t i = 0; i < kItems.size(); ++i) {
        offers.push_back(
            std::string(kItems[i].title) +
            "\r\nhttps://uland.market.test/coupon/edetail?activityId=" + activityId(i) +
            "&itemId=" + itemId(i) + "&pid=mm_1_2_3\r\n" + kItems[i].praise);
    }
    return offers;
}

Bytes demoPicture(int index) {
    constexpr int kSide = 240;
    const std::uint32_t colour = kItems[static_cast<std::size_t>(index) % kItems.size()].colour;
    const int r = static_cast<int>(colour >> 16), g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    // A light frame, the goods' colour inside and a white disc whose size
    // tells the goods apart even when two colours look alike.
    Bytes raw;
    raw.reserve(static_cast<std::size_t>(kSide * (kSide * 3 + 1)));
    const int radius = 30 + 6 * (index % 12);
    for (int y = 0; y < kSide; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < kSide; ++x) {
            const bool frame = x < 12 || y < 12 || x >= kSide - 12 || y >= kSide - 12;
            const int dx = x - kSide / 2, dy = y - kSide / 2;
            const bool disc = dx * dx + dy * dy < radius * radius;
            const int shade = (x + y) / 8;
            int pr = r, pg = g, pb = b;
            if (frame) {
                pr = pg = pb = 240;
            } else if (disc) {
                pr = pg = pb = 250;
            } else {
                pr = std::min(255, r + shade / 2);
                pg = std::min(255, g + shade / 2);
                pb = std::min(255, b + shade / 2);
            }
            raw.push_back(static_cast<char>(pr));
            raw.push_back(static_cast<char>(pg));
            raw.push_back(static_cast<char>(pb));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK)
        return {};
    packed.resize(packedSize);

    Bytes header;
    appendBigEndian(header, kSide);
    appendBigEndian(header, kSide);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    Bytes png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace velmora::tools
