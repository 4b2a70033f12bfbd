// Any settings file ("data/setsoft.ini"), group names file ("WXGroup.txt")
// and queue file ("ListGoods.txt"), read by the start-up readers: reading
// never fails, what lands on the window is UTF-8, and the group names and the
// queue, saved by the program's writers and read again, come back the same.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/registry.h"
#include "velmora/settings/settings.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool utf8(std::string_view text) {
    return velmora::sanitizeUtf8(text) == text;
}

std::filesystem::path& homeFolder() {
    static std::filesystem::path folder;
    return folder;
}

void put(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string_view nextPart(std::string_view& input) {
    const std::size_t at = input.find('\x01');
    const std::string_view part = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
    return part;
}

std::vector<std::vector<std::string>> cells(const velmora::form::FormModel& form,
                                            velmora::form::ControlId list) {
    std::vector<std::vector<std::string>> out;
    for (const velmora::form::Row& row : form.list(list).rows())
        out.push_back(row.cells);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    homeFolder() = ::mkdtemp(name.data());
    std::filesystem::create_directories(homeFolder() / "data");
    return 0;
}

// The three files, in that order, parted by 0x01 bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const velmora::ProgramHome home(homeFolder());
    put(home.settingsFile(), nextPart(input));
    put(home.groupNamesFile(), nextPart(input));
    put(home.queueFile(), input);

    velmora::form::FormModel form;
    velmora::VirtualClock clock;
    const velmora::form::OperationLog log(form, clock);
    velmora::loadSettings(form, home, "580917", &log);
    velmora::restoreGroupNames(form, home, &log);
    velmora::restoreQueue(form, home, &log);
    for (const velmora::form::ControlInfo& c : velmora::form::allControls()) {
        if (c.window == velmora::form::WindowId::Main && c.kind == velmora::form::ControlKind::Edit)
            require(utf8(form.text(c.id)));
    }
    const auto groups = cells(form, velmora::ctl::超级列表框_微信群_模拟);
    const auto queue = cells(form, velmora::ctl::超级列表框_待推送列表);
    for (const auto* list : {&groups, &queue}) {
        for (const auto& row : *list) {
            for (const std::string& cell : row)
                require(utf8(cell));
        }
    }

    // Saved by the program's writers (kept in memory), then read again.
    std::map<std::filesystem::path, std::string> written;
    const velmora::FileWriter keep = [&written](const std::filesystem::path& path,
                                                std::string_view bytes, velmora::FileAccess) {
        written[path] = std::string(bytes);
        return true;
    };
    require(velmora::saveGroupNames(form, home, keep) && velmora::saveQueue(form, home, keep));
    put(home.groupNamesFile(), written[home.groupNamesFile()]);
    put(home.queueFile(), written[home.queueFile()]);
    velmora::form::FormModel again;
    velmora::restoreGroupNames(again, home);
    velmora::restoreQueue(again, home);
    require(cells(again, velmora::ctl::超级列表框_微信群_模拟) == groups);
    require(cells(again, velmora::ctl::超级列表框_待推送列表) == queue);
    return 0;
}
