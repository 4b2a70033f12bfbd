#pragma once

// The program home: the folder that holds the settings, the lists and the
// robot host. A portable install keeps everything beside the executable; an
// install in a read-only place keeps it in the user's data directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

class ProgramHome {
  public:
    explicit ProgramHome(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path dataFolder() const { return root_ / "data"; }
    std::filesystem::path settingsFile() const { return dataFolder() / "setsoft.ini"; }
    // The operation log's day files, "YYYY-MM-DD.log".
    std::filesystem::path logFolder() const { return dataFolder() / "log"; }
    std::filesystem::path scheduleFile() const { return dataFolder() / "config.ini"; }
    std::filesystem::path dedupeFile() const { return root_ / "itemid.txt"; }
    // The goods id of a conversion whose offer the send loop has not sent
    // yet; a start after a crash takes it out of the dedupe file again.
    std::filesystem::path unsentConversionFile() const { return root_ / "itemid-unsent.txt"; }
    std::filesystem::path queueFile() const { return root_ / "ListGoods.txt"; }
    std::filesystem::path groupNamesFile() const { return root_ / "WXGroup.txt"; }
    std::filesystem::path qqGroupFolder() const { return root_ / "QQGroup"; }
    std::filesystem::path robotProgram() const { return root_ / "KUQ" / "CQA.exe"; }
    std::filesystem::path deploymentFile() const { return root_ / "velmora.ini"; }

  private:
    std::filesystem::path root_;
};

// Everything the choice of the home depends on, so that it can be decided
// without touching the real process.
struct HomeSources {
    std::optional<std::filesystem::path> homeOption;  // --home DIR
    std::filesystem::path executableFolder;
    std::string xdgDataHome;  // $XDG_DATA_HOME, may be empty
    std::string userHome;     // $HOME, may be empty
    std::function<bool(const std::filesystem::path&)> writable;
};

// --home wins; then the executable's folder when files can be created in it;
// then $XDG_DATA_HOME/velmora, or ~/.local/share/velmora when that variable is
// unset or not absolute.
ProgramHome resolveProgramHome(const HomeSources& sources);

// The sources of this process: /proc/self/exe, the environment and a real
// write test.
HomeSources currentHomeSources(std::optional<std::filesystem::path> homeOption);

// True when a file can be created in the folder (tried, then removed).
bool folderWritable(const std::filesystem::path& folder);

// The value of "--home DIR" or "--home=DIR" among the arguments; nullopt when
// absent or given without a value.
std::optional<std::filesystem::path> findHomeOption(int argc, const char* const* argv);

}  // namespace velmora
