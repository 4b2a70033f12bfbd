#pragma once

// The console's pages, built into the program from app/console/assets by
// the build (embed_assets.cmake writes the table).

#include <string_view>
#include <vector>

namespace velmora::console {

struct EmbeddedAsset {
    std::string_view name;  // the file's name, "index.html"
    std::string_view bytes;
};

const std::vector<EmbeddedAsset>& embeddedAssets();

}  // namespace velmora::console
