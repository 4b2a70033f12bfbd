#include <benchmark/benchmark.h>

#include "velmora/conversion/templates.h"

#include "bench_check.h"

namespace {

using velmora::conversion::Channel;
using velmora::conversion::ConversionResult;

// The values of a typical converted offer.
ConversionResult offerValues() {
    ConversionResult v;
    v.title = "【加厚款】304不锈钢保温杯男女学生便携大容量水杯";
    v.copyText = "316不锈钢内胆，12小时保温，送杯套和杯刷，办公室出行都合适";
    v.couponValue = "20";
    v.price = "59.9";
    v.afterCouponPrice = "39.9";
    v.couponRemaining = "9800";
    v.freeShipping = "包邮";
    v.couponTaken = "200";
    v.taoPassword = "￥Ab1Cd2Ef3Gh￥";
    v.wakeUrl = "tbopen://m.example.test/tbopen/index.html?h5Url=https%3A%2F%2Fs.example.test%2Ft";
    v.couponPageUrl =
        " http://shop.m.example.test/shop/coupon.htm?seller_id=2200123&activity_id=9f8e";
    v.twoInOneShortUrl = "https://s.example.test/h.Ab12Cd";
    v.wechatClickUrl = "https://s.click.example.test/t?e=m%3D2%26s%3Dwx";
    v.qqClickUrl = "https://s.click.example.test/t?e=m%3D2%26s%3Dqq";
    v.monthlySales = "12000";
    return v;
}

void BM_RenderDefaultTemplates(benchmark::State& state) {
    const ConversionResult v = offerValues();
    std::string wechat;
    std::string qq;
    for (auto _ : state) {
        wechat = velmora::conversion::renderTemplate(velmora::conversion::kDefaultWechatTemplate,
                                                     v, Channel::WeChat);
        qq = velmora::conversion::renderTemplate(velmora::conversion::kDefaultQqTemplate, v,
                                                 Channel::QQ);
        benchmark::DoNotOptimize(wechat);
        benchmark::DoNotOptimize(qq);
    }
    const std::string tail = "\r\n领券下单：" + v.twoInOneShortUrl;
    const bool ok =
        wechat == v.title + "\r\n【在售价:59.9】\r\n【券后价:39.9】\r\n" + v.copyText +
                      "\r\n【淘口令:" + v.taoPassword + "】\r\n复制这条信息，打开手机淘宝即可领券购买" +
                      tail &&
        qq == v.title + "\r\n【在售价:59.9】\r\n【券后价:39.9】" + tail + "\r\n" + v.copyText;
    velmora::bench::check(state, ok, wechat + " / " + qq);
}
BENCHMARK(BM_RenderDefaultTemplates);

}  // namespace
