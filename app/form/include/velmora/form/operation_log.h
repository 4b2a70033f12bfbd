#pragma once

// The operation log every subsystem writes to: one line per event in the
// multi-line box 编辑框_运行日志, "[HH:MM:SS] >>>> message" and CR LF, local
// time. Callable from any thread; each line is appended whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"
#include "velmora/form/form_model.h"

namespace velmora::form {

std::string formatLogLine(const LocalTime& time, std::string_view message);

// The messages of a log text, in order, without their "[HH:MM:SS] >>>> "
// prefix; a line without one stays whole.
std::vector<std::string> logMessages(std::string_view text);

class OperationLog;

// A list or settings file the program saved, as text: its bytes up to the
// first zero byte. A crash or a disk fault can leave zeros or other binary
// bytes where text was; what comes before them is still the marketer's. A
// file read only partly is kept whole beside itself first
// (keepDamagedCopy), since the next save overwrites it; with a log, both
// where reading stopped and the copy are named.
Bytes readSavedText(const std::filesystem::path& file, const OperationLog* log);

class OperationLog {
  public:
    OperationLog(FormModel& form, const Clock& clock) : form_(form), clock_(clock) {}

    void appendLog(std::string_view message) const;
    const Clock& clock() const { return clock_; }

  private:
    FormModel& form_;
    const Clock& clock_;
};

}  // namespace velmora::form
