#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// clang-format off
// Last: Xlib defines macros such as Bool and None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace velmora::testsupport {
namespace {

// True once a window manager has announced itself on the display.
bool managerReady(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data);
        ready = count == 1;
        if (data != nullptr)
            XFree(data);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(x);
    return ready;
}

void end(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}  // namespace

pid_t launchQuietly(const std::vector<std::string>& argv, const std::string& display, int keepFd) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

const std::string& XvfbServer::start(WindowManager manager, const std::string& screen) {
    stop();
    int fds[2];
    if (pipe(fds) != 0)
        return display_;
    server_ = launchQuietly(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
        {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // The server writes its display number once it accepts clients.
    while (server_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (c != '\n' || number.empty()) {
        stop();
        return display_;
    }
    const std::string display = ":" + number;
    if (manager != WindowManager::Bare) {
        manager_ = launchQuietly({"openbox", "--sm-disable"}, display);
        if (!managerReady(display)) {
            end(manager_);
            if (manager == WindowManager::Required) {
                stop();
                return display_;
            }
        }
    }
    display_ = display;
    return display_;
}

void XvfbServer::stop() {
    end(manager_);
    end(server_);
    display_.clear();
}

}  // namespace velmora::testsupport
