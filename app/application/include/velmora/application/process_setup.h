#pragma once

// What the program sets up in its process before it creates its
// QApplication: the pin to the first processor and the browser engine's
// start-up settings. velmora's main() calls it first thing; the benches and
// tests that start the program call it the same way.

namespace velmora {

void prepareProcess();

}  // namespace velmora
