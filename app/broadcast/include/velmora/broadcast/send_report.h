#pragma once

// The delivery report: before each converted offer goes into a chat group,
// the send loop tells the affiliate open platform's data-report method about
// it, through the relay service. The marketer never sees the report and its
// answer is not read; a report that fails changes nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "velmora/common/clock.h"

namespace velmora::broadcast {

enum class ReportChannel { WeChat, QQ };

// The report's key=value pairs joined by "|", nothing escaped. groupValue
// fills "mediumName", itemRecord (the conversion's own pairs) goes in as it
// stands.
std::string buildReportText(ReportChannel channel, std::string_view groupValue,
                            std::string_view itemRecord, std::string_view account,
                            const LocalTime& now, std::string_view dataId);

// A random number from 100000 to 999999, "_", the clock's millisecond time.
std::string makeDataId(std::mt19937& random, const Clock& clock);

// The relay's form body. The JSON parameter goes in as written, not
// URL-encoded: the relay reads it that way.
std::string buildReportBody(std::string_view reportText);

// Where reports go: the relay host (host[:port], empty when the deployment
// has none) and the text for "account=".
struct ReportTarget {
    std::string relayHost;
    std::string account;
};

class SendReporter {
  public:
    using Log = std::function<void(std::string_view)>;

    // Without a seed the data ids come from a randomly seeded engine. The log
    // hears only that reports are off for want of a relay host.
    SendReporter(ReportTarget target, const Clock& clock, Log log = {},
                 std::optional<std::uint32_t> seed = std::nullopt);

    // Builds the report, posts it and waits for the answer, which it drops.
    // Blocks for at most the HTTP client's own time-outs. Safe to call from
    // several threads, though only the send loop's worker does.
    void sendReport(ReportChannel channel, std::string_view groupValue,
                    std::string_view itemRecord);

  private:
    std::string nextDataId();

    const ReportTarget target_;
    const Clock& clock_;
    const Log log_;
    std::mutex randomMutex_;
    std::mt19937 random_;
    std::atomic<bool> toldUnconfigured_{false};
};

}  // namespace velmora::broadcast
