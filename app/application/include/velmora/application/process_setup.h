#pragma once

// What the program sets up in its process before it creates its
// QApplication: the pin of its own threads to the first processor and the
// browser engine's start-up settings, for every browser window of the
// program. velmora's main() calls it first thing; the benches that start the
// program call it the same way.

#include <filesystem>

namespace velmora {

// `webHelper` is velmora-web-helper, which starts the engine's helper
// processes on every processor (it lies beside velmora).
void prepareProcess(const std::filesystem::path& webHelper);

}  // namespace velmora
