// ".xls" workbooks: FreeXL reads them in velmora-xls-reader, a process of
// its own (see xls_reader_main.cpp), and this side reads what it writes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sheet_cells.h"
#include "velmora/common/http.h"
#include "velmora/platform/processor_pin.h"
#include "velmora/platform/spreadsheet.h"

extern char** environ;

namespace velmora::platform {
namespace {

constexpr auto kReaderTimeLimit = std::chrono::seconds(60);
constexpr std::size_t kMaxOutputBytes = 512u << 20;

// Next to the program first (an installed program), else where the build
// put it.
std::string readerProgram() {
    if (const char* set = std::getenv("VELMORA_XLS_READER"); set != nullptr && *set != '\0')
        return set;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "velmora-xls-reader";
        if (std::filesystem::exists(beside, error))
            return beside.string();
    }
    return VELMORA_XLS_READER_BUILD_PATH;
}

enum class ReaderRun {
    Done,           // ended normally; its output is complete
    CouldNotStart,  // no pipe, no process, or the program could not be run
    FileTrouble,    // it crashed, ran too long or wrote too much: the file's doing
    Interrupted,    // the caller's RequestInterruption asked to stop
};

// Runs the reader and collects its output.
ReaderRun runReader(const std::filesystem::path& file, std::string& out) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return ReaderRun::CouldNotStart;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = readerProgram();
    const std::string path = file.string();
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    int spawned = 0;
    {
        // The reader is a process of its own, not one of the pinned threads.
        const StartProcessorsForChild widened;
        spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, args, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return ReaderRun::CouldNotStart;
    }

    const auto deadline = std::chrono::steady_clock::now() + kReaderTimeLimit;
    bool complete = false;
    bool interrupted = false;
    char chunk[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The reading thread's end request is asked at least five times a
        // second, as a web request asks it.
        if (interruptCurrentRequest()) {
            interrupted = true;
            break;
        }
        pollfd ready{pipeEnds[0], POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0)
            continue;
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n == 0) {
            complete = true;
            break;
        }
        if (n < 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > kMaxOutputBytes)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    if (!complete)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (interrupted)
        return ReaderRun::Interrupted;
    if (!complete || WIFSIGNALED(status))
        return ReaderRun::FileTrouble;
    // 127: the program or one of its libraries could not be loaded.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReaderRun::Done
                                                         : ReaderRun::CouldNotStart;
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool take(std::string_view& out, std::size_t n) {
        if (bytes_.size() - at_ < n)
            return false;
        out = bytes_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::string_view b;
        if (!take(b, 4))
            return false;
        v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        return true;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

OpenedSheet openXlsFile(const std::filesystem::path& file) {
    std::string output;
    switch (runReader(file, output)) {
        case ReaderRun::CouldNotStart:
            return {nullptr, "xls读取程序无法运行", true};
        case ReaderRun::FileTrouble:
            return {nullptr, "文件已损坏，无法读取"};
        case ReaderRun::Interrupted:
            return {nullptr, "读取已中止", true};
        case ReaderRun::Done:
            break;
    }
    // Output that is not what the reader writes means the reader is broken.
    Reader in(output);
    std::string_view magic;
    std::uint32_t rows = 0, columns = 0, length = 0;
    if (!in.take(magic, 4))
        return {nullptr, "xls读取程序没有输出", true};
    if (magic == "VXLE") {
        std::string_view why;
        if (in.u32(length) && in.take(why, length))
            return {nullptr, std::string(why)};
        return {nullptr, "xls读取程序输出不完整", true};
    }
    if (magic != "VXL1" || !in.u32(rows) || !in.u32(columns))
        return {nullptr, "xls读取程序输出不完整", true};
    auto sheet = std::make_unique<CellStore>();
    for (;;) {
        std::uint32_t row = 0, column = 0;
        std::string_view text;
        if (!in.u32(row))
            return {nullptr, "xls读取程序输出不完整", true};
        if (row == 0)
            break;
        if (!in.u32(column) || !in.u32(length) || !in.take(text, length) || row > rows ||
            column == 0 || column > columns)
            return {nullptr, "xls读取程序输出不完整", true};
        sheet->add(row, column, text);
    }
    sheet->setUsedRows(rows);
    sheet->finish();
    return {std::move(sheet), {}};
}

}  // namespace velmora::platform
