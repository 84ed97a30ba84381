#include "core/base/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <cstdio>
#include <cstdlib>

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

void sync_directory(const std::filesystem::path&) {
    // NTFS commits the rename with the file's own flush.
}

void ensure_standard_streams() {
    // A GUI-subsystem process has no console: give the C streams the null device.
    if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "NUL", "w", stdout);
    }
    if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "NUL", "w", stderr);
    }
}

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

bool nvidia_driver_has_devices() {
    HMODULE library = LoadLibraryW(L"nvcuda.dll");
    if (library == nullptr) {
        return false;
    }
    using InitFn = int(__stdcall*)(unsigned int);
    using CountFn = int(__stdcall*)(int*);
    auto init = reinterpret_cast<InitFn>(GetProcAddress(library, "cuInit"));
    auto count = reinterpret_cast<CountFn>(GetProcAddress(library, "cuDeviceGetCount"));
    int devices = 0;
    bool found =
        init != nullptr && count != nullptr && init(0) == 0 && count(&devices) == 0 && devices > 0;
    FreeLibrary(library);
    return found;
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
