#include "velmora/settings/settings.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/common/ini.h"
#include "velmora/common/text_ops.h"
#include "velmora/settings/credential_cipher.h"
#include "velmora/settings/queue_file.h"

namespace velmora {
namespace {

using form::ControlInfo;
using form::ControlKind;

constexpr std::string_view kEditSection = "编辑框";
constexpr std::string_view kRadioSection = "单选框";
constexpr std::string_view kCheckSection = "选择框";
constexpr std::string_view kLineBreak = "\r\n";

// A name is excluded when it occurs anywhere in its list, so a control whose
// name is part of a listed name is excluded too.
constexpr std::string_view kExcludedEdits =
    "编辑框_文案|编辑框_运行日志|编辑框_阿里妈妈账号|编辑框_阿里妈妈密码|编辑框_过滤重复|"
    "编辑框_机器人目录|编辑框_申请文案";
constexpr std::string_view kExcludedChecks =
    "选择框_自动跟发|选择框_全选_采集|选择框_全选_大数据|选择框_全选_监控";

constexpr form::ControlId kAccount = ctl::编辑框_阿里妈妈账号;
constexpr form::ControlId kPassword = ctl::编辑框_阿里妈妈密码;
constexpr form::ControlId kQueueList = ctl::超级列表框_待推送列表;
constexpr form::ControlId kGroupList = ctl::超级列表框_微信群_模拟;
// How much of the queue file is encoded before it goes to the disk.
constexpr std::size_t kQueuePiece = 256 * 1024;

// An empty writer is the real disk.
bool writeTo(const FileWriter& write, const std::filesystem::path& path, std::string_view bytes,
             FileAccess access) {
    return write ? write(path, bytes, access) : writeHomeFile(path, bytes, access);
}

template <typename F>
void forEachMainControl(ControlKind kind, F f) {
    for (const ControlInfo& c : form::allControls()) {
        if (c.window == form::WindowId::Main && c.kind == kind)
            f(c);
    }
}

std::string_view onOff(bool on) {
    return on ? kIniYes : kIniNo;
}

// Steps 1 to 4 of a save: every setting into "data/setsoft.ini", in one write.
// False when it was not written.
bool writeControls(const form::FormModel& form, const ProgramHome& home,
                   std::string_view passphrase, const FileWriter& write,
                   const form::OperationLog* log) {
    const auto path = home.settingsFile();
    std::error_code ec;
    std::filesystem::create_directories(home.dataFolder(), ec);

    Bytes old;
    const bool read = readFileBytes(path, old);
    // A file that exists but cannot be read must not be replaced by one that
    // holds only what this save knows.
    if (!read && std::filesystem::exists(path, ec))
        return false;
    // Binary bytes after a damage are not carried into the new file; the
    // damaged file is kept beside it first (once: a copy made at start-up
    // with the same bytes is that copy).
    if (const std::size_t zero = old.find('\0'); zero != Bytes::npos) {
        const std::filesystem::path copy = keepDamagedCopy(
            path, old, log != nullptr ? log->clock().localNow() : systemClock().localNow());
        if (log != nullptr && !copy.empty())
            log->appendLog("原文件已保留为" + copy.filename().string());
        old.resize(zero);
    }
    IniFile ini;
    ini.parse(old);

    forEachMainControl(ControlKind::Edit, [&](const ControlInfo& c) {
        if (!excludedFromSave(c))
            ini.set(kEditSection, c.name, escapeLineBreaks(form.text(c.id)));
    });
    ini.set(kEditSection, form::info(kAccount).name,
            encipherCredential(form.text(kAccount), passphrase));
    ini.set(kEditSection, form::info(kPassword).name,
            encipherCredential(form.text(kPassword), passphrase));
    forEachMainControl(ControlKind::Radio, [&](const ControlInfo& c) {
        ini.set(kRadioSection, c.name, onOff(form.checked(c.id)));
    });
    forEachMainControl(ControlKind::Check, [&](const ControlInfo& c) {
        if (!excludedFromSave(c))
            ini.set(kCheckSection, c.name, onOff(form.checked(c.id)));
    });
    return writeTo(write, path, ini.serialize(), FileAccess::OwnerOnly);
}

// Notes the first file that could not be written: a failed save is told,
// never passed off as a saved one.
void note(bool written, const std::filesystem::path& path, std::filesystem::path& failed) {
    if (!written && failed.empty())
        failed = path;
}

std::string failureText(const std::filesystem::path& file) {
    return "配置保存失败，无法写入文件：" + file.string();
}

// Steps 5 and 6: the group names when wished, then the queue.
void writeLists(const form::FormModel& form, const ProgramHome& home, const FileWriter& write,
                std::filesystem::path& failed) {
    if (form.checked(ctl::选择框_保存微信群列表))
        note(saveGroupNames(form, home, write), home.groupNamesFile(), failed);
    note(saveQueue(form, home, write), home.queueFile(), failed);
}

std::string cellOf(const form::Row& row, std::size_t column) {
    return column < row.cells.size() ? row.cells[column] : std::string();
}

Bytes readTextFile(const std::filesystem::path& path, const form::OperationLog* log) {
    return form::readSavedText(path, log);
}

}  // namespace

bool writeHomeFile(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    return access == FileAccess::OwnerOnly ? writePrivateFileAtomic(path, bytes)
                                           : writeFileAtomic(path, bytes);
}

bool excludedFromSave(const ControlInfo& control) {
    if (control.window != form::WindowId::Main)
        return true;
    switch (control.kind) {
        case ControlKind::Edit:
            return kExcludedEdits.find(control.name) != std::string_view::npos;
        case ControlKind::Check:
            return kExcludedChecks.find(control.name) != std::string_view::npos;
        case ControlKind::Radio:
            return false;
        default:
            return true;
    }
}

void saveSettings(form::FormModel& form, const ProgramHome& home, std::string_view passphrase,
                  const form::OperationLog& log, const FileWriter& write) {
    std::filesystem::path failed;
    note(writeControls(form, home, passphrase, write, &log), home.settingsFile(), failed);
    writeLists(form, home, write, failed);
    log.appendLog(failed.empty() ? std::string("配置已保存！") : failureText(failed));
}

CloseDecision closeProgram(form::FormModel& form, const ProgramHome& home,
                           std::string_view passphrase, form::Dialogs& dialogs,
                           const FileWriter& write) {
    const form::Answer answer = dialogs.ask(
        {"是否保存配置再退出?", "提示关闭", form::Buttons::YesNoCancel, form::Icon::Question});
    switch (answer) {
        case form::Answer::No:
            return CloseDecision::End;
        case form::Answer::Yes: {
            std::filesystem::path failed;
            note(writeControls(form, home, passphrase, write, nullptr), home.settingsFile(), failed);
            if (form.checked(ctl::选择框_清除过滤))
                note(writeTo(write, home.dedupeFile(), {}, FileAccess::Shared), home.dedupeFile(),
                     failed);
            writeLists(form, home, write, failed);
            if (failed.empty())
                return CloseDecision::End;
            // The window stays, so that nothing is lost without a word: the
            // marketer may free the disk and try again, or close with No.
            dialogs.tell(failureText(failed), "提示关闭");
            return CloseDecision::Stay;
        }
        default:
            return CloseDecision::Stay;
    }
}

void confirmFinalClose(form::Dialogs& dialogs) {
    dialogs.ask({"确认关闭？", "确认关闭？", form::Buttons::OkCancel, form::Icon::None});
}

void loadSettings(form::FormModel& form, const ProgramHome& home, std::string_view passphrase,
                  const form::OperationLog* log) {
    IniFile ini;
    ini.parse(readTextFile(home.settingsFile(), log));
    forEachMainControl(ControlKind::Radio, [&](const ControlInfo& c) {
        const std::string value = ini.get(kRadioSection, c.name);
        if (!value.empty())
            form.setChecked(c.id, value != kIniNo);
    });
    forEachMainControl(ControlKind::Edit, [&](const ControlInfo& c) {
        const std::string value = ini.get(kEditSection, c.name);
        if (!value.empty())
            form.setText(c.id, unescapeLineBreaks(value));
    });
    forEachMainControl(ControlKind::Check, [&](const ControlInfo& c) {
        const std::string value = ini.get(kCheckSection, c.name);
        if (!value.empty())
            form.setChecked(c.id, value != kIniNo);
    });
    form.setText(kAccount, decipherCredential(form.text(kAccount), passphrase));
    form.setText(kPassword, decipherCredential(form.text(kPassword), passphrase));
}

void restoreGroupNames(form::FormModel& form, const ProgramHome& home,
                       const form::OperationLog* log) {
    const std::string text = gbkToUtf8(readTextFile(home.groupNamesFile(), log));
    std::vector<std::vector<std::string>> rows;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find(kLineBreak);
        const std::string_view name = rest.substr(0, end);
        if (!name.empty())
            rows.push_back({std::to_string(rows.size() + 1), std::string(name)});
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    if (!rows.empty())
        form.list(kGroupList).appendRows(std::move(rows));
}

void restoreQueue(form::FormModel& form, const ProgramHome& home, const form::OperationLog* log) {
    std::vector<std::vector<std::string>> rows;
    for (auto& fields : decodeQueueFile(readTextFile(home.queueFile(), log))) {
        const std::size_t present = std::min<std::size_t>(fields.size(), 3);
        std::vector<std::string> cells(1 + present);
        cells[0] = std::to_string(rows.size() + 1);
        for (std::size_t k = 0; k < present; ++k)
            cells[k + 1] = std::move(fields[k]);
        rows.push_back(std::move(cells));
    }
    if (!rows.empty())
        form.list(kQueueList).appendRows(std::move(rows));
}

bool saveGroupNames(const form::FormModel& form, const ProgramHome& home, const FileWriter& write) {
    const std::vector<form::Row> rows = form.list(kGroupList).rows();
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += kLineBreak;
        text += cellOf(rows[i], 1);
    }
    return writeTo(write, home.groupNamesFile(), utf8ToGbk(text), FileAccess::Shared);
}

bool saveQueue(const form::FormModel& form, const ProgramHome& home, const FileWriter& write) {
    // The list's own rows (shared, not copied), encoded record by record
    // into pieces of about kQueuePiece bytes: the save needs about one
    // record's worth of memory besides the list, however long the queue.
    const std::vector<form::RowPtr> rows = form.list(kQueueList).sharedRows();
    const auto produce = [&rows](const ByteSink& put) {
        Bytes piece;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const form::Row& row = *rows[i];
            appendQueueRecord(piece, {cellOf(row, 1), cellOf(row, 2), cellOf(row, 3)}, i == 0);
            if (piece.size() >= kQueuePiece) {
                if (!put(piece))
                    return false;
                piece.clear();
            }
        }
        return piece.empty() || put(piece);
    };
    if (!write)
        return writeFileAtomicStreamed(home.queueFile(), produce);
    Bytes whole;
    produce([&whole](std::string_view piece) {
        whole += piece;
        return true;
    });
    return write(home.queueFile(), whole, FileAccess::Shared);
}

}  // namespace velmora
