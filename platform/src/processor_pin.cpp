#include "velmora/platform/processor_pin.h"

#include <atomic>

namespace velmora::platform {
namespace {

cpu_set_t remembered;
std::atomic<bool> pinned{false};

std::string listOf(const cpu_set_t& set) {
    std::string out;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (!CPU_ISSET(i, &set))
            continue;
        int last = i;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(i);
        if (last > i)
            out += '-' + std::to_string(last);
        i = last;
    }
    return out;
}

}  // namespace

bool pinThreadsToFirstProcessor() {
    cpu_set_t before;
    CPU_ZERO(&before);
    if (sched_getaffinity(0, sizeof(before), &before) != 0)
        return false;
    // Pinned once, at start: a second call must not take the pin for the
    // processors to hand back.
    if (!pinned.load()) {
        remembered = before;
        pinned.store(true);
    }
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    return sched_setaffinity(0, sizeof(first), &first) == 0;
}

std::string startProcessorList() {
    return pinned.load() ? listOf(remembered) : std::string();
}

StartProcessorsForChild::StartProcessorsForChild() {
    CPU_ZERO(&own_);
    if (!pinned.load() || sched_getaffinity(0, sizeof(own_), &own_) != 0)
        return;
    if (CPU_EQUAL(&own_, &remembered))
        return;
    widened_ = sched_setaffinity(0, sizeof(remembered), &remembered) == 0;
}

StartProcessorsForChild::~StartProcessorsForChild() {
    if (widened_)
        sched_setaffinity(0, sizeof(own_), &own_);
}

}  // namespace velmora::platform
