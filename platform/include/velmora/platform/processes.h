#pragma once

// The running processes, as far as the updater needs them: who started whom.

#include <string>
#include <vector>

namespace velmora::platform {

struct ProcessEntry {
    long pid = 0;
    long parentPid = 0;
    std::string name;  // the executable's file name, e.g. "nautilus"
};

class Processes {
  public:
    virtual ~Processes() = default;
    // Every process that can be seen; those gone while listed are left out.
    virtual std::vector<ProcessEntry> list() const = 0;
    virtual long ownPid() const = 0;
};

class SimulatedProcesses final : public Processes {
  public:
    std::vector<ProcessEntry> list() const override { return entries; }
    long ownPid() const override { return self; }
    std::vector<ProcessEntry> entries;
    long self = 1;
};

}  // namespace velmora::platform
