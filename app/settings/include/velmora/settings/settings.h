#pragma once

// What the marketer sets on the main window survives restarts. Settings are
// written when the marketer presses "保存配置" or closes the program choosing
// to save, and read once at start-up.
//
// "data/setsoft.ini" (GBK INI) holds three sections keyed by control name:
// "编辑框" (edit box texts, CR LF written as "><br><"), "单选框" and "选择框"
// ("真"/"假"). Saving walks the main window's controls by kind, so a control
// added to the window is saved without further code. The account and password
// are stored enciphered (credential_cipher.h). The pending queue goes to
// "ListGoods.txt" (queue_file.h), the WeChat group names, when wished, to
// "WXGroup.txt". Every file is replaced atomically; a file that could not be
// written is named in the log (and, at closing, in a box).

#include <filesystem>
#include <functional>
#include <string_view>

#include "velmora/common/files.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/settings/program_home.h"

namespace velmora {

// Who may read a file the program writes. The settings file holds the
// enciphered account and password and is for the marketer alone.
enum class FileAccess { Shared, OwnerOnly };

// Replaces a whole file; false on failure, the old file then left as it was.
// Tests put a failing disk here. An empty writer is the real disk
// (writeHomeFile), which takes the queue file as a stream instead of whole.
using FileWriter = std::function<bool(const std::filesystem::path&, std::string_view, FileAccess)>;

// The real disk: writeFileAtomic, or writePrivateFileAtomic (0600) for OwnerOnly.
bool writeHomeFile(const std::filesystem::path& path, std::string_view bytes, FileAccess access);

// True for an edit box or check box of the main window that is not saved.
bool excludedFromSave(const form::ControlInfo& control);

// The button "保存配置": settings, group names when 选择框_保存微信群列表 is
// ticked, the queue; then the log line "配置已保存！", or the one that names
// the first file that could not be written.
void saveSettings(form::FormModel& form, const ProgramHome& home, std::string_view passphrase,
                  const form::OperationLog& log, const FileWriter& write = {});

enum class CloseDecision { End, Stay };

// The main window's close request. Asks whether to save first: No ends at
// once, Yes saves (emptying "itemid.txt" when 选择框_清除过滤 is ticked) and
// ends, Cancel stays. A save that fails names the file in a box and stays.
CloseDecision closeProgram(form::FormModel& form, const ProgramHome& home,
                           std::string_view passphrase, form::Dialogs& dialogs,
                           const FileWriter& write = {});

// The last box, shown when the main window is destroyed; its answer changes
// nothing.
void confirmFinalClose(form::Dialogs& dialogs);

// Start-up: radio buttons, edit boxes, then check boxes from the file (keys
// missing or empty keep the window's defaults), then the account and password
// deciphered in place.
//
// The three readers take a file's text up to its first zero byte, which only
// a damaged file holds; with a log they say where reading stopped.
void loadSettings(form::FormModel& form, const ProgramHome& home, std::string_view passphrase,
                  const form::OperationLog* log = nullptr);

// "WXGroup.txt" into 超级列表框_微信群_模拟, numbered from 1; names only.
void restoreGroupNames(form::FormModel& form, const ProgramHome& home,
                       const form::OperationLog* log = nullptr);
// "ListGoods.txt" into 超级列表框_待推送列表, numbered from 1.
void restoreQueue(form::FormModel& form, const ProgramHome& home,
                  const form::OperationLog* log = nullptr);

bool saveGroupNames(const form::FormModel& form, const ProgramHome& home,
                    const FileWriter& write = {});
bool saveQueue(const form::FormModel& form, const ProgramHome& home,
               const FileWriter& write = {});

}  // namespace velmora
