#pragma once

// Everything that differs between Windows and POSIX lives behind this header; the rest of the
// program is platform-neutral. Implementations: platform_posix.cpp, platform_windows.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QString>

namespace clipwise::platform {

// Full path of the running executable.
std::filesystem::path executable_path();

// Process id of this process.
std::int64_t current_process_id();

// True when a process with this id exists (it may belong to another user).
bool process_alive(std::int64_t pid);

// A non-empty environment variable as text; nullopt when unset or empty.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder.
std::filesystem::path home_dir();

// Flushes a folder's entry list to disk after a rename (no-op where not supported).
void sync_directory(const std::filesystem::path& dir);

// Gives the process null standard output and error streams where it has none (a windowed
// program started without a console). Safe to call when the streams exist.
void ensure_standard_streams();

// Standard output writes bytes unchanged (Windows otherwise turns LF into CR LF), for commands
// that print a file's exact content.
void use_binary_standard_output();

// Conversions between file-system paths and Qt text without loss on either platform.
QString to_qstring(const std::filesystem::path& path);
std::filesystem::path to_path(const QString& text);

// Whether the NVIDIA driver reports at least one CUDA device. Windows asks nvcuda.dll;
// elsewhere the answer is false.
bool nvidia_driver_has_devices();

}  // namespace clipwise::platform
