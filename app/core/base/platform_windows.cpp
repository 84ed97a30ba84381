#include "core/base/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace clipwise::platform {

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::int64_t current_process_id() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

unsigned usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) {
            ++count;
        }
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<double> idle_processors(std::chrono::milliseconds window) {
    // The system's times cover all its processors; kernel time includes idle time.
    FILETIME idle_before{}, kernel_before{}, user_before{};
    FILETIME idle_after{}, kernel_after{}, user_after{};
    if (!GetSystemTimes(&idle_before, &kernel_before, &user_before)) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(window);
    if (!GetSystemTimes(&idle_after, &kernel_after, &user_after)) {
        return std::nullopt;
    }
    const std::uint64_t total =
        (ticks(kernel_after) - ticks(kernel_before)) + (ticks(user_after) - ticks(user_before));
    const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (total == 0 || processors == 0) {
        return std::nullopt;
    }
    const double idle_share =
        std::min(1.0, static_cast<double>(ticks(idle_after) - ticks(idle_before)) /
                          static_cast<double>(total));
    return std::min(static_cast<double>(usable_processor_count()), idle_share * processors);
}

bool process_alive(std::int64_t pid) {
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // An id that names no process is an invalid parameter. Any other failure (access denied
        // above all) means something is there, so it counts as running.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A process that has ended while someone still holds a handle to it reports its exit code.
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return !ended;
}

std::optional<std::string> environment_variable(const char* name) {
    std::wstring wide_name(name, name + std::strlen(name));
    DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed <= 1) {
        return std::nullopt;
    }
    std::wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    value.resize(length);
    return QString::fromStdWString(value).toStdString();
}

std::filesystem::path home_dir() {
    if (auto profile = environment_variable("USERPROFILE")) {
        return to_path(QString::fromStdString(*profile));
    }
    return std::filesystem::path(L"C:\\");
}

std::optional<FileState> file_state(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT: describe a link itself, like lstat.
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    FileState state;
    state.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns ticks since 1601; the Unix epoch is 11644473600 s later.
    const std::int64_t ticks =
        (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    state.mtime_ns = (ticks - 116444736000000000LL) * 100;
    state.identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.symlink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    state.directory = !state.symlink && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state.regular = !state.symlink && !state.directory;
    return state;
}

bool sync_file(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL ok = FlushFileBuffers(handle);
    CloseHandle(handle);
    return ok != 0;
}

void sync_directory(const std::filesystem::path&) {
    // NTFS commits the rename with the file's own flush.
}

namespace {

bool output_missing = false;

}  // namespace

void ensure_standard_streams() {
    // A GUI-subsystem process has no console: give the C streams the null device. Output is
    // opened for reading only, so that printing to it fails instead of vanishing.
    if (_fileno(stdin) < 0 || _get_osfhandle(_fileno(stdin)) < 0) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "NUL", "r", stdin);
    }
    if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0) {
        output_missing = true;
        FILE* ignored = nullptr;
        freopen_s(&ignored, "NUL", "r", stdout);
    }
    if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "NUL", "w", stderr);
    }
}

bool standard_output_missing() {
    return output_missing;
}

void treat_file_size_limit_as_write_error() {
    // Windows has no file-size limit signal.
}

void keep_large_buffers_mapped() {
    // The Windows heap keeps its own segments; it has no such settings.
}

void release_unused_memory() {}

void use_binary_standard_output() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdWString(path.wstring());
}

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdWString());
}

std::vector<std::string> executable_file_names(std::string_view tool) {
    return {std::string(tool) + ".exe", std::string(tool)};
}

void set_process_name(const std::string& name) {
    // A Windows process is known by its executable's name.
    (void)name;
}

bool end_with_parent(std::int64_t parent_pid) {
    // The runner starts children in a job object that ends them with the program.
    (void)parent_pid;
    return true;
}

}  // namespace clipwise::platform
