// The file helpers on Windows: the same atomic replace as on Linux, with a
// temporary file beside the target that is flushed and moved over it.

#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

#include "velmora/common/files.h"

namespace velmora {
namespace {

std::atomic<unsigned> tempCounter{0};

constexpr std::string_view kTempMarker = ".tmp-";

bool writeAtomic(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    temp += std::string(kTempMarker) + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++tempCounter);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, piece, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool processRuns(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

}  // namespace

bool readFileBytes(const std::filesystem::path& path, Bytes& out) {
    out.clear();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        out.clear();
        return false;
    }
    return true;
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    return writeAtomic(path, bytes);
}

// Files in the user's own folders are the user's alone on Windows already.
bool writePrivateFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    return writeAtomic(path, bytes);
}

std::size_t removeStaleTempFiles(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto marker = name.rfind(kTempMarker);
        if (marker == std::string::npos)
            continue;
        const std::string rest = name.substr(marker + kTempMarker.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        const DWORD pid = static_cast<DWORD>(std::stoul(rest.substr(0, dash)));
        if (processRuns(pid))
            continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError))
            ++removed;
    }
    return removed;
}

}  // namespace velmora
