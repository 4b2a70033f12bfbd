// velmora-web-helper: the browser engine starts its helper processes
// (renderer, utility, zygote) through this program. It gives the helper back
// the processors the main program had before it pinned itself to the first
// one (a child inherits its parent's pin), then becomes the engine's own
// helper program with the same arguments. Both come from the environment
// the main program set (see web_engine_setup.h).
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// "0-3,6" → the set; false when the text is no such list.
bool parseProcessors(const char* text, cpu_set_t& set) {
    CPU_ZERO(&set);
    const char* p = text;
    bool any = false;
    while (*p != '\0') {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < 0 || first >= CPU_SETSIZE)
            return false;
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first || last >= CPU_SETSIZE)
                return false;
            p = end;
        }
        for (long i = first; i <= last; ++i)
            CPU_SET(static_cast<int>(i), &set);
        any = true;
        if (*p == ',')
            ++p;
        else if (*p != '\0')
            return false;
    }
    return any;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    const char* helper = std::getenv("VELMORA_WEBENGINE_PROCESS");
    if (helper == nullptr || *helper == '\0') {
        std::fputs("velmora-web-helper: VELMORA_WEBENGINE_PROCESS is not set\n", stderr);
        return 127;
    }
    cpu_set_t set;
    if (const char* cpus = std::getenv("VELMORA_WEBENGINE_CPUS");
        cpus != nullptr && parseProcessors(cpus, set)) {
        // Not fatal: a helper on one processor still works.
        if (sched_setaffinity(0, sizeof(set), &set) != 0)
            std::fprintf(stderr, "velmora-web-helper: processors %s not set: %s\n", cpus,
                         std::strerror(errno));
    }
    argv[0] = const_cast<char*>(helper);
    ::execv(helper, argv);
    std::fprintf(stderr, "velmora-web-helper: cannot start %s: %s\n", helper,
                 std::strerror(errno));
    return 127;
}
