#include "velmora/broadcast/send_report.h"

#include <utility>

#include "velmora/common/json_path.h"
#include "velmora/common/web_command.h"

namespace velmora::broadcast {
namespace {

constexpr std::string_view kHeaderText =
    "Content-Type:application/json;charset=UTF-8 Accept:application/json, text/javascript, "
    "*/*; q=0.01";

std::uint32_t freshSeed() {
    try {
        return std::random_device{}();
    } catch (...) {
        // No entropy source: the time is random enough for a report id.
        return static_cast<std::uint32_t>(systemClock().now().time_since_epoch().count());
    }
}

}  // namespace

std::string buildReportText(ReportChannel channel, std::string_view groupValue,
                            std::string_view itemRecord, std::string_view account,
                            const LocalTime& now, std::string_view dataId) {
    std::string text = "dataId=";
    text += dataId;
    text += "|appkey=57066975|src=Velmora_velmoracn|srcName=Velmora助手|pid=";
    text += channel == ReportChannel::WeChat ? "Velmora创建的推广位1" : "Velmora创建的推广位2";
    text += "|account=";
    text += account;
    text += "|time=" + std::to_string(now.year) + "-" + twoDigits(now.month) + "-" +
            twoDigits(now.day) + " " + twoDigits(now.hour) + ":" + twoDigits(now.minute) + ":" +
            twoDigits(now.second);
    text += "|mediumType=微信群|mediumName=";
    text += groupValue;
    text += "|mediumId=-1|memberNum=300|";
    text += itemRecord;
    text += "|extraInfo=";
    return text;
}

std::string makeDataId(std::mt19937& random, const Clock& clock) {
    std::uniform_int_distribution<int> number(100000, 999999);
    return std::to_string(number(random)) + "_" + msTimestamp(clock);
}

std::string buildReportBody(std::string_view reportText) {
    JsonDoc parameter;
    json_set(parameter, "data", reportText);
    json_set(parameter, "type", "1");
    return "methodName=taobao.tbk.data.report&parameter=" + json_serialize(parameter) +
           "&loginType=1";
}

SendReporter::SendReporter(ReportTarget target, const Clock& clock, Log log,
                           std::optional<std::uint32_t> seed)
    : target_(std::move(target)),
      clock_(clock),
      log_(std::move(log)),
      random_(seed ? *seed : freshSeed()) {}

std::string SendReporter::nextDataId() {
    const std::lock_guard lock(randomMutex_);
    return makeDataId(random_, clock_);
}

void SendReporter::sendReport(ReportChannel channel, std::string_view groupValue,
                              std::string_view itemRecord) {
    try {
        if (target_.relayHost.empty()) {
            if (!toldUnconfigured_.exchange(true) && log_)
                log_("未配置RELAY_HOST，不发送推广数据报告");
            return;
        }
        const std::string text = buildReportText(channel, groupValue, itemRecord, target_.account,
                                                 clock_.localNow(), nextDataId());
        const std::string root = "http://" + target_.relayHost;
        // The answer says nothing the delivery depends on.
        web_command(root + "/taobao/dock", "POST", kHeaderText, root, buildReportBody(text));
    } catch (...) {
        // A report that cannot be made is as good as one the relay refused.
    }
}

}  // namespace velmora::broadcast
