#pragma once

// Writing to an open file descriptor: the atomic file writer, the updater's
// download and the day log all need every byte written or a plain failure.

#include <string_view>

namespace velmora {

// Writes all of `bytes` to `fd`, going on after short writes and interrupted
// calls. False when a write fails.
bool writeAllToDescriptor(int fd, std::string_view bytes);

}  // namespace velmora
