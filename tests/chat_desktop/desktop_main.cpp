// The chat desktop tests need a real X server before Qt starts: main starts
// Xvfb on a display it picks itself (under openbox when that is installed),
// points DISPLAY at it, and only then creates the application. Listing the
// tests starts nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace velmora::delivery {
std::string& serverDisplay() {
    static std::string display;
    return display;
}
}  // namespace velmora::delivery

namespace {

pid_t launch(const std::vector<std::string>& argv, int keepFd = -1) {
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
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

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

class XServer : public ::testing::Environment {
  public:
    XServer(int argc, char** argv) : argc_(argc), argv_(argv) {}

    void SetUp() override {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        server_ = launch({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "1280x1024x24", "-nolisten", "tcp"},
                         fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (server_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (c != '\n' || number.empty())
            return;
        const std::string display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        manager_ = launch({"openbox", "--sm-disable"});
        if (!managerReady(display)) {
            kill(manager_, SIGTERM);
            waitpid(manager_, nullptr, 0);
            manager_ = -1;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        velmora::delivery::serverDisplay() = display;
    }

    void TearDown() override {
        app_.reset();
        for (const pid_t pid : {manager_, server_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }

  private:
    int argc_;
    char** argv_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XServer(argc, argv));
    return RUN_ALL_TESTS();
}
