#include "velmora/form/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "velmora/common/descriptor_write.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/registry.h"

namespace velmora::form {
namespace {

std::chrono::sys_days dayOf(int year, int month, int day) {
    return std::chrono::sys_days(std::chrono::year_month_day(
        std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day))));
}

// The day a "YYYY-MM-DD.log" name stands for; false for any other name.
bool parseDayFile(const std::string& name, std::chrono::sys_days& day) {
    if (name.size() != 14 || name.substr(10) != ".log" || name[4] != '-' || name[7] != '-')
        return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    const std::chrono::year_month_day ymd(std::chrono::year(std::stoi(name.substr(0, 4))),
                                          std::chrono::month(std::stoul(name.substr(5, 2))),
                                          std::chrono::day(std::stoul(name.substr(8, 2))));
    if (!ymd.ok())
        return false;
    day = std::chrono::sys_days(ymd);
    return true;
}

}  // namespace

std::string logFileName(const LocalTime& day) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", day.year, day.month, day.day);
    return name;
}

LogFile::LogFile(FormModel& form, const Clock& clock, std::filesystem::path folder)
    : form_(form), clock_(clock), folder_(std::move(folder)) {
    writer_ = std::thread([this] { run(); });
    form_.subscribe(this, {});
}

LogFile::~LogFile() {
    form_.unsubscribe(this);
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void LogFile::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    changed_.wait(lock, [&] { return done_ >= target; });
}

// Called with the form's lock held: only queue the line.
void LogFile::controlChanged(const ControlChange& change) {
    if (change.id != ctl::编辑框_运行日志 || change.property != Property::Text ||
        !change.appendedOnly || change.text.empty())
        return;
    Pending line{logFileName(clock_.localNow()), change.text};
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
        ++queued_;
    }
    changed_.notify_all();
}

void LogFile::run() {
    removeOldFiles(clock_.localNow());
    bool failed = false;
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // ending, and everything is written
        std::deque<Pending> batch;
        batch.swap(queue_);
        lock.unlock();
        // Consecutive lines of one day go out in one write.
        std::string text;
        bool ok = true;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            text += batch[i].text;
            if (i + 1 == batch.size() || batch[i + 1].fileName != batch[i].fileName) {
                ok = write(batch[i].fileName, text) && ok;
                text.clear();
            }
        }
        if (!ok && !failed) {
            // Once: the line itself would fail to be written again.
            failed = true;
            form_.appendText(ctl::编辑框_运行日志,
                             formatLogLine(clock_.localNow(),
                                           "日志文件无法写入：" +
                                               (folder_ / batch.back().fileName).string()));
        }
        lock.lock();
        done_ += batch.size();
        changed_.notify_all();
    }
}

void LogFile::removeOldFiles(const LocalTime& today) const {
    const std::chrono::sys_days now = dayOf(today.year, today.month, today.day);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec);
    if (ec)
        return;
    for (const auto& entry : it) {
        std::chrono::sys_days day;
        if (!parseDayFile(entry.path().filename().string(), day))
            continue;
        if ((now - day).count() > kKeptDays && entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
    }
}

bool LogFile::write(const std::string& fileName, const std::string& text) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::filesystem::path path = folder_ / fileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAllToDescriptor(fd, text);
    return ::close(fd) == 0 && ok;
}

}  // namespace velmora::form
