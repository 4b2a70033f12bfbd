#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "velmora/common/files.h"

namespace velmora::testing {

// A fresh folder per test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "velmora-settings-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline Bytes fileBytes(const std::filesystem::path& path) {
    Bytes out;
    readFileBytes(path, out);
    return out;
}

}  // namespace velmora::testing
