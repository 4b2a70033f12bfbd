#pragma once

// A private X server for the tests that need a real one: Xvfb on a display
// number it picks itself, optionally under openbox, which follows EWMH like
// the desktops the program meets.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::testsupport {

// Starts a program with its output discarded, on the display when one is
// given; -1 when it cannot. Only `keepFd` stays open beside the standard ones.
pid_t launchQuietly(const std::vector<std::string>& argv, const std::string& display = {},
                    int keepFd = -1);

enum class WindowManager {
    Bare,  // no window manager
    Required,  // no display unless openbox runs
    IfAvailable,
};

class XvfbServer {
  public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The display name (":N"); empty when the server, or a required window
    // manager, did not start.
    const std::string& start(WindowManager manager, const std::string& screen = "1024x768x24");
    const std::string& display() const { return display_; }
    bool managed() const { return manager_ > 0; }
    void stop();

  private:
    std::string display_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

}  // namespace velmora::testsupport
