#pragma once

// The program runs its own threads on the first processor (the window and
// the send loop keep a steady pace that way). Processes it starts are not
// the program's threads: a reader, the chat client, the robot host, the
// updater or the marketer's web browser opened for a page must not inherit
// that pin, or they would stay on one processor for good. A new process
// takes the affinity of the thread that starts it, so the starting thread
// widens its own affinity for the moment of the start.

#include <sched.h>

#include <string>

namespace velmora::platform {

// Remembers the calling thread's processors as the ones processes started
// later get, then pins the calling thread (and the threads it starts from
// now on) to the first processor. False when the pin could not be set.
bool pinThreadsToFirstProcessor();

// The processors remembered at the pin, as a list such as "0-3,6"; empty
// before the pin.
std::string startProcessorList();

// While alive, the calling thread runs on the remembered processors, so a
// process started from it gets them; afterwards the thread's own processors
// are back. Does nothing when nothing was pinned.
class StartProcessorsForChild {
  public:
    StartProcessorsForChild();
    ~StartProcessorsForChild();
    StartProcessorsForChild(const StartProcessorsForChild&) = delete;
    StartProcessorsForChild& operator=(const StartProcessorsForChild&) = delete;

  private:
    cpu_set_t own_;
    bool widened_ = false;
};

}  // namespace velmora::platform
