#pragma once

// The settings and schedule files are INI text in GBK, read and written the
// way the Windows profile routines do it, so files written by earlier
// versions keep working:
// - sections and keys are found without regard to ASCII letter case;
// - a value is read with surrounding blanks removed, one pair of matching
//   enclosing quotes (" or ') dropped, and then cut after 10239 GBK bytes;
// - a write replaces an existing key's line in place, puts a new key after the
//   last key of its section, and appends a missing section at the end; every
//   other line stays byte for byte as it was;
// - a missing file or key reads as empty text.
// Unlike the Windows routines, a value that would not read back as written
// (blanks around it, enclosing quotes) is stored in double quotes, and a
// value is stored only up to its first line break, which would otherwise end
// the line. Writes never create the file's folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"

namespace velmora {

// Longest value a read gives back, in GBK bytes.
inline constexpr std::size_t kIniMaxValueBytes = 10239;

// One INI file held in memory: load once, read and set many keys, save once.
class IniFile {
  public:
    IniFile() = default;

    // Reads the file and remembers the path for save(). A missing or
    // unreadable file gives an empty document and false.
    bool load(const std::filesystem::path& path);

    // Replaces the content by the GBK bytes; the remembered path stays.
    void parse(std::string_view gbkBytes);

    // The value, or empty text when the section or key is missing.
    std::string get(std::string_view section, std::string_view key) const;

    // Sets the value in memory. False for a section or key that an INI line
    // cannot hold (empty, a line break, "=" in a key, a key starting with
    // "[" or ";").
    bool set(std::string_view section, std::string_view key, std::string_view value);

    // The whole document as GBK bytes.
    Bytes serialize() const;

    // Writes the document atomically to the loaded path. False when nothing
    // was loaded, the folder is missing, or the write fails; the old file is
    // then left as it was.
    bool save() const;

  private:
    enum class Kind { kOther, kSection, kKey };
    struct Line {
        Bytes raw;  // as in the file, line end included
        Kind kind = Kind::kOther;
        std::string name;         // section or key name, UTF-8, trimmed
        std::size_t valueAt = 0;  // for keys: offset of the value in raw
    };

    static Line classify(Bytes raw);
    std::size_t findSection(std::string_view name) const;
    std::size_t findKey(std::size_t section, std::string_view key) const;
    void insertLine(std::size_t at, Line line);

    std::filesystem::path path_;
    std::vector<Line> lines_;
};

// An INI value ends with its line, so multi-line texts are stored with their
// line breaks written as "><br><" (any of CR LF, CR or LF), and read back
// with CR LF.
std::string escapeLineBreaks(std::string_view text);
std::string unescapeLineBreaks(std::string_view stored);

// How the program's files write a yes/no value.
inline constexpr std::string_view kIniYes = "真";
inline constexpr std::string_view kIniNo = "假";

// One value from the file; empty text when the file, section or key is missing.
std::string iniRead(const std::filesystem::path& path, std::string_view section,
                    std::string_view key);

// Sets one value and rewrites the file atomically. False when the value
// could not be stored.
bool iniWrite(const std::filesystem::path& path, std::string_view section, std::string_view key,
              std::string_view value);

}  // namespace velmora
