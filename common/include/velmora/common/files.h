#pragma once

// File access for everything the program keeps on disk. Writes are atomic: a
// temporary file beside the target is written, flushed and renamed over it,
// and the folder is flushed after the rename, so neither a crash, a full disk
// nor a power cut leaves the marketer's queue or settings half written.
//
// The temporary file is named TARGET ".tmp-" PID "-" N. A crash between its
// creation and the rename leaves it behind; removeStaleTempFiles clears such
// leftovers at start.

#include <cstddef>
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

// Removes the temporary files of atomic writes in the folder (not below it)
// whose writing process no longer runs. Answers how many went.
std::size_t removeStaleTempFiles(const std::filesystem::path& folder);

}  // namespace velmora
