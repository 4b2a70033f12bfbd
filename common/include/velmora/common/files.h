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
#include <functional>
#include <string_view>

#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"

namespace velmora {

// Whole file as bytes; false (and empty bytes) when it cannot be read.
bool readFileBytes(const std::filesystem::path& path, Bytes& out);

// Replaces the file with the bytes, creating missing parent folders. False on
// any failure; the old file is then left as it was.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// The same for a file holding secrets: only its owner may read it (0600).
bool writePrivateFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Takes the next piece of a file's bytes; false when it could not be written.
using ByteSink = std::function<bool(std::string_view piece)>;

// The same as writeFileAtomic for a file too large to build whole in memory
// first: `produce` hands the bytes to the sink piece by piece, straight into
// the temporary file, and answers false to give up. False on any failure;
// the old file is then left as it was.
bool writeFileAtomicStreamed(const std::filesystem::path& path,
                             const std::function<bool(const ByteSink&)>& produce);

// A file that was read only up to damage (an unreadable byte, a NUL) is
// overwritten by the next save with what was read. Before that, its whole
// bytes are kept beside it as NAME ".damaged-" YYYYMMDD "-" HHMMSS (the given
// local time), written atomically; when such a copy with the same bytes is
// there already, that one is the copy. Its path; empty when it could not be
// written.
std::filesystem::path keepDamagedCopy(const std::filesystem::path& file, std::string_view bytes,
                                      const LocalTime& now);

// Removes the temporary files of atomic writes in the folder (not below it)
// whose writing process no longer runs. Answers how many went.
std::size_t removeStaleTempFiles(const std::filesystem::path& folder);

}  // namespace velmora
