// Shows the main window over a form model filled with sample rows, or saves
// a picture of every page with --screenshot-dir DIR.

#include <QApplication>
#include <QString>
#include <cstdio>
#include <string>

#include "velmora/common/clock.h"
#include "velmora/form/events.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/main_window.h"

namespace {

using velmora::form::FormModel;
namespace ctl = velmora::ctl;

void fillSamples(FormModel& form) {
    const char* offers[] = {
        "【夏季清凉】冰丝凉席三件套 券后29.9元 https://item.example/1001",
        "网红同款保温杯 大容量304不锈钢 领券立减10元 https://item.example/1002",
        "儿童防晒衣 UPF50+ 轻薄透气 https://item.example/1003",
        "无线蓝牙耳机 降噪长续航 券后59元 https://item.example/1004",
        "纯棉四件套 1.8m床 全棉磨毛 https://item.example/1005",
    };
    for (auto list : {ctl::超级列表框_采集, ctl::超级列表框_大数据, ctl::超级列表框_群监控}) {
        for (const char* offer : offers)
            form.list(list).appendNumbered({"", offer, "未推"});
    }
    for (int i = 0; i < 3; ++i)
        form.list(ctl::超级列表框_待推送列表).appendNumbered({"", offers[i], "待发", "采集"});
    form.list(ctl::超级列表框_已推送列表)
        .appendNumbered({"", offers[3], "采集", "", "", "", "3", "2", "已发", "转化成功"});
    form.list(ctl::超级列表框_已推送列表)
        .appendNumbered({"", offers[4], "监控", "", "", "", "0", "0", "未发", "重复商品"});
    for (const char* group : {"福利优惠群1", "省钱购物群", "宝妈交流群"})
        form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", group, "", "0"});
    for (const char* group : {"QQ优惠券群", "每日好货分享"})
        form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", group, "", "0"});
    form.list(ctl::超级列表框_群对接).appendNumbered({"", "好货分享群", "123456789", ""});
    form.list(ctl::超级列表框_计划)
        .appendNumbered({"", "通用计划", "20.00%", "5.98", "无需审核", "否"});
    form.list(ctl::超级列表框_计划)
        .appendNumbered({"", "定向计划A", "35.50%", "10.61", "审核通过", "是"});
    form.setItems(ctl::组合框_微信导购, {{"微信导购", 101}});
    form.setSelection(ctl::组合框_微信导购, 0);
    form.setItems(ctl::组合框_微信推广位, {{"微信推广位", 201}});
    form.setSelection(ctl::组合框_微信推广位, 0);
    form.setCaption(ctl::标签_微信推广通用pid, "Pid1：mm_1_101_201");
    form.setColor(ctl::标签_微信推广通用pid, 0x606060);
    form.setCaption(ctl::标签_在线人数, "128");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString screenshotDir;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--screenshot-dir") && i + 1 < args.size()) {
            screenshotDir = args[++i];
        } else {
            std::fprintf(stderr, "usage: window_preview [--screenshot-dir DIR]\n");
            return 2;
        }
    }

    FormModel form;
    velmora::form::EventRouter router;
    velmora::SystemClock clock;
    velmora::form::OperationLog log(form, clock);
    fillSamples(form);
    velmora::main_window::MainWindow window(form, router);
    log.appendLog("系统启动完毕，等待操作，本次登录IP为：127.0.0.1");
    log.appendLog("快捷登录中，请确认旺旺已经开启并登录！");
    log.appendLog("已从采集列表推送（3）条至群发列表！");
    velmora::form::showPage(form, 0);

    if (!screenshotDir.isEmpty()) {
        const bool saved = velmora::main_window::saveScreenshots(window, screenshotDir);
        std::printf("%s\n", saved ? "saved" : "could not save the pictures");
        return saved ? 0 : 1;
    }
    window.show();
    return QApplication::exec();
}
