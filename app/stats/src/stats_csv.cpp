#include <string>
#include <string_view>

#include "velmora/stats/stats_queries.h"

namespace velmora::stats {

std::string csvCell(std::string_view text) {
    std::string cell;
    // A spreadsheet runs a cell that starts with one of these as a formula
    // (a group name is chosen by whoever runs the group): the apostrophe
    // makes it text.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        cell = "'";
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string statsCsv(const StatsSnapshot& s) {
    std::string out = "\xEF\xBB\xBF";
    out += "统计,系列,项目,数值\r\n";
    const auto line = [&](std::string_view chart, std::string_view series, std::string_view item,
                          std::int64_t value) {
        out += csvCell(chart);
        out += ',';
        out += csvCell(series);
        out += ',';
        out += csvCell(item);
        out += ',';
        out += std::to_string(value);
        out += "\r\n";
    };
    const std::string today = dayText(s.today);
    line("今日计数", "发送", today, s.sentToday);
    line("今日计数", "跳过", today, s.skippedToday);
    for (std::size_t h = 0; h < 24; ++h) {
        const std::string hour = (h < 10 ? "0" : "") + std::to_string(h) + "时";
        line("每小时发送", "今天", hour, s.sentByHourToday[h]);
        line("每小时发送", "昨天", hour, s.sentByHourYesterday[h]);
    }
    for (const NamedCount& g : s.groupsToday)
        line("群投递(前20)", "今天", g.name, g.count);
    for (const NamedCount& r : s.skipReasonsToday)
        line("跳过原因", "今天", r.name, r.count);
    for (const DayTotals& d : s.days) {
        const std::string day = dayText(d.day);
        line("每日合计", "发送", day, d.sent);
        line("每日合计", "投递", day, d.deliveries);
        line("每日合计", "跳过", day, d.skipped);
        line("每日合计", "监控转发", day, d.relayed);
        line("每日合计", "跟发", day, d.pushed);
    }
    line("转化", "成功", today, s.successfulToday);
    line("转化", "全部", today, s.conversionsToday);
    return out;
}

}  // namespace velmora::stats
