#pragma once

// File access for everything the program keeps on disk. Writes are atomic: a
// temporary file beside the target is written, flushed and renamed over it, so
// a crash or a full disk never leaves the marketer's queue or settings half
// written.

#include <filesystem>
#include <string_view>

#include "velmora/common/gbk.h"

namespace velmora {

// Whole file as bytes; false (and empty bytes) when it cannot be read.
bool readFileBytes(const std::filesystem::path& path, Bytes& out);

// Replaces the file with the bytes, creating missing parent folders. False on
// any failure; the old file is then left as it was.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// The same for a file holding secrets: only its owner may read it (0600).
bool writePrivateFileAtomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora
