#include "velmora/common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <string>
#include <system_error>

#include "velmora/common/descriptor_write.h"

namespace velmora {

bool writeAllToDescriptor(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readFileBytes(const std::filesystem::path& path, Bytes& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Sized from the file, read in large pieces: the queue file can be tens
    // of megabytes. A file that grows meanwhile is read to its end.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::size_t size = 0;
    std::size_t capacity =
        st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{64 * 1024};
    bool ok = true;
    for (;;) {
        out.resize(capacity);
        const ssize_t n = ::read(fd, out.data() + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
        if (size == capacity)
            capacity *= 2;
    }
    ::close(fd);
    out.resize(ok ? size : 0);
    return ok;
}

namespace {

constexpr std::string_view kTempMarker = ".tmp-";

// A rename is only durable once the folder that holds the name is flushed.
bool syncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The writer's process id of a name TARGET ".tmp-" PID "-" N; 0 for other names.
pid_t tempFileWriter(std::string_view name) {
    const std::size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0)
        return 0;
    const std::string_view rest = name.substr(marker + kTempMarker.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size())
        return 0;
    const auto digits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

bool processRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool writeAtomic(const std::filesystem::path& path, const std::function<bool(const ByteSink&)>& produce,
                 mode_t mode) {
    std::error_code ec;
    const auto parent = path.parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);

    static std::atomic<unsigned> counter{0};
    auto temp = path;
    temp += std::string(kTempMarker) + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = produce([fd](std::string_view piece) { return writeAllToDescriptor(fd, piece); }) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        std::filesystem::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    // The new file is in place either way; a folder that cannot be flushed
    // (some network file systems) is no reason to report a failed save.
    syncFolder(parent);
    return true;
}

}  // namespace

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    return writeAtomic(path, [bytes](const ByteSink& put) { return put(bytes); }, 0644);
}

bool writePrivateFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    return writeAtomic(path, [bytes](const ByteSink& put) { return put(bytes); }, 0600);
}

bool writeFileAtomicStreamed(const std::filesystem::path& path,
                             const std::function<bool(const ByteSink&)>& produce) {
    return writeAtomic(path, produce, 0644);
}

std::filesystem::path keepDamagedCopy(const std::filesystem::path& file, std::string_view bytes,
                                      const LocalTime& now) {
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code ec;
    // The same damaged file read again (at the next start, or by a save
    // after a start) needs no second copy.
    for (std::filesystem::directory_iterator it(
             file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sizeError;
        if (!name.starts_with(prefix) || name.find(kTempMarker) != std::string::npos ||
            it->file_size(sizeError) != bytes.size() || sizeError)
            continue;
        Bytes existing;
        if (readFileBytes(it->path(), existing) && existing == bytes)
            return it->path();
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    std::filesystem::path copy = file;
    copy += ".damaged-" + std::string(stamp);
    for (int n = 2; std::filesystem::exists(copy, ec) && n < 100; ++n) {
        copy = file;
        copy += ".damaged-" + std::string(stamp) + "-" + std::to_string(n);
    }
    if (!writeFileAtomic(copy, bytes))
        return {};
    return copy;
}

std::size_t removeStaleTempFiles(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code entryError;
        if (!entry.is_regular_file(entryError))
            continue;
        const pid_t writer = tempFileWriter(entry.path().filename().string());
        // Our own process may be writing right now; another running one too.
        if (writer <= 0 || writer == ::getpid() || processRuns(writer))
            continue;
        if (std::filesystem::remove(entry.path(), entryError))
            ++removed;
    }
    return removed;
}

}  // namespace velmora
