#pragma once

// The desktop shell: open web addresses and folders with the default handler,
// start programs without waiting for them, find running programs.

#include <string>
#include <vector>

namespace velmora::platform {

class Shell {
  public:
    virtual ~Shell() = default;
    // Opens a web address or a folder with the default handler.
    virtual bool open(const std::string& target) = 0;
    // Starts a program with its arguments and does not wait for it. The
    // arguments go to the program as they are; no shell interprets them.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
    // Whether a process runs whose executable name is `name` ("CQA.exe"),
    // letter case ignored. A shell that cannot list processes finds none.
    virtual bool processRunning(const std::string& /*name*/) { return false; }
};

// The processes of this machine, read from /proc: true when one's command
// name or the file name of its program is `name`, letter case ignored.
bool processRunningOnThisMachine(const std::string& name);

class SimulatedShell final : public Shell {
  public:
    bool open(const std::string& target) override;
    bool start(const std::string& program, const std::vector<std::string>& args) override;
    bool processRunning(const std::string& name) override;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;  // program first, then its arguments
    bool succeed = true;
    std::vector<std::string> running;  // executable names
};

}  // namespace velmora::platform
