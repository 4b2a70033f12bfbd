#pragma once

// The operation log on disk: every line the log box 编辑框_运行日志 gets is
// also appended, exactly as shown, to FOLDER/YYYY-MM-DD.log (UTF-8, the local
// day the line was logged on), so yesterday's run can be read back. The lines
// go to a writer thread of its own: the thread that logs (often the window's)
// never waits for the disk. Lines still queued when the object is destroyed
// are written first. At start, day files older than the kept days are
// removed; other files in the folder are left alone.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "velmora/common/clock.h"
#include "velmora/form/form_model.h"

namespace velmora::form {

// "YYYY-MM-DD.log" for a local time.
std::string logFileName(const LocalTime& day);

class LogFile final : public FormObserver {
  public:
    static constexpr int kKeptDays = 30;

    LogFile(FormModel& form, const Clock& clock, std::filesystem::path folder);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Waits until every line logged so far is written (or could not be).
    // Not for the window's thread.
    void flush();

    const std::filesystem::path& folder() const { return folder_; }

  private:
    struct Pending {
        std::string fileName;
        std::string text;
    };

    void controlChanged(const ControlChange& change) override;
    void listChanged(ControlId, const ListChange&) override {}
    void run();
    void removeOldFiles(const LocalTime& today) const;
    bool write(const std::string& fileName, const std::string& text) const;

    FormModel& form_;
    const Clock& clock_;
    const std::filesystem::path folder_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t done_ = 0;
    bool ending_ = false;
    std::thread writer_;
};

}  // namespace velmora::form
