#pragma once

// Everything that differs between Windows and POSIX lives behind this header; the rest of the
// program is platform-neutral. Implementations: platform_posix.cpp, platform_windows.cpp.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "core/base/platform_gpu.h"

namespace clipwise::platform {

// Full path of the running executable.
std::filesystem::path executable_path();

// Process id of this process.
std::int64_t current_process_id();

// The processors this process may run on: its affinity mask (a `taskset`, a container's CPU
// set, a job object), not the machine's core count. At least 1.
unsigned usable_processor_count();

// How many of those processors other programs left idle over `window` (this call sleeps for
// it): 0.0 when every one was kept busy, up to usable_processor_count(). nullopt where the
// system's processor times cannot be read.
std::optional<double> idle_processors(std::chrono::milliseconds window);

// True when a process with this id exists (it may belong to another user).
bool process_alive(std::int64_t pid);

// A non-empty environment variable as text; nullopt when unset or empty.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder.
std::filesystem::path home_dir();

// What a file looks like on disk right now; any change of content, replacement or touch shows
// as a different value. `identity` is the inode (or the file index on Windows), 0 where none;
// `change_ns` the status-change time where the system keeps one (POSIX ctime), else 0.
struct FileState {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t identity = 0;
    std::int64_t change_ns = 0;
    bool regular = false;  // a regular file (links are not followed)
    bool directory = false;
    bool symlink = false;
    bool operator==(const FileState&) const = default;
};
// Without following a final symbolic link. nullopt when the entry cannot be read.
std::optional<FileState> file_state(const std::filesystem::path& path);

// Flushes a file's written data to disk (used before renaming it over a target).
bool sync_file(const std::filesystem::path& path);

// Flushes a folder's entry list to disk after a rename (no-op where not supported).
void sync_directory(const std::filesystem::path& dir);

// Gives the process placeholder standard streams where it has none (a windowed program started
// without a console, or a command started with "clipwise export ... >&-"), before anything else
// opens a file: a closed descriptor 0, 1 or 2 would otherwise be handed to the next file opened,
// and the log file would receive whatever the program prints. Input and error become the null
// device; output becomes the null device opened for reading only, so that printing to it fails
// instead of silently discarding an export. Safe to call when the streams exist.
void ensure_standard_streams();

// Whether ensure_standard_streams() found standard output missing.
bool standard_output_missing();

// A write beyond a file-size limit (RLIMIT_FSIZE) fails with an error, as on a full disk,
// instead of ending the process by a signal halfway through a file. No-op where there is none.
void treat_file_size_limit_as_write_error();

// Keeps the speech engine's large, short-lived buffers (tens of megabytes, made and freed many
// times a second) in one heap that stays mapped, instead of a new mapping each time that the
// kernel fills page by page. Call first in main, before any thread starts. No-op where the C
// library has no such settings.
void keep_large_buffers_mapped();

// Returns the memory the heap keeps free to the system (after a transcription, in a program that
// stays open).
void release_unused_memory();

// Standard output writes bytes unchanged (Windows otherwise turns LF into CR LF), for commands
// that print a file's exact content.
void use_binary_standard_output();

// Conversions between file-system paths and Qt text without loss on either platform.
QString to_qstring(const std::filesystem::path& path);
std::filesystem::path to_path(const QString& text);

// The path as UTF-8 text for a message or a log line; bytes of a file name that are no UTF-8
// (a name made on another system) show as U+FFFD.
inline std::string path_for_message(const std::filesystem::path& path) {
    return to_qstring(path).toStdString();
}

// The file names an executable called `tool` may have, in the order they are tried: on Windows
// the name with ".exe", then the bare name; elsewhere the bare name.
std::vector<std::string> executable_file_names(std::string_view tool);

// nvidia_driver_has_devices(): see platform_gpu.h.

// --- for a child process of the program (the isolated diarization child) ----------------------

// Gives this process a short name in the process table where the system allows one (Linux keeps
// the first 15 bytes); elsewhere nothing happens.
void set_process_name(const std::string& name);

// Asks the system to end this process when the process that started it ends. Returns false
// when that process (`parent_pid`) is already gone. Where the system has no such request the
// starter is responsible (Windows: the runner's job object) and the answer is true.
bool end_with_parent(std::int64_t parent_pid);

// Moves the standard output stream out of the way: output written to it afterwards (by native
// libraries, say) goes to standard error, and the returned stream is the original output, for
// exactly the messages the caller writes. nullptr when the streams cannot be rearranged.
std::FILE* detach_standard_output();

// Runs `body` with everything written to the process's standard error (also by native code)
// collected, and returns that text; standard error is restored afterwards, also when `body`
// throws. When the stream cannot be redirected `body` runs anyway and the text is empty.
std::string capture_standard_error(const std::function<void()>& body);

// What a native library loaded through `load` writes to standard error, also when it carries a
// C runtime of its own. Such a library (on Windows, one built with a static C runtime) takes the
// process's standard error handle as it stands when it starts, and never sees a later
// redirection; so on Windows the library is started with standard error sent to a temporary
// file that it then keeps, and `capture` returns what was added to that file (and to the
// program's own standard error) while `body` ran. Elsewhere `capture` is
// capture_standard_error. The library's later writes stay in that file, not on standard error.
class LibraryErrorOutput {
public:
    // Runs `load` (which loads the library) and returns the library's error output. Exceptions of
    // `load` pass through, with standard error restored.
    static std::shared_ptr<const LibraryErrorOutput> around_load(const std::function<void()>& load);
    ~LibraryErrorOutput();
    LibraryErrorOutput(const LibraryErrorOutput&) = delete;
    LibraryErrorOutput& operator=(const LibraryErrorOutput&) = delete;

    std::string capture(const std::function<void()>& body) const;

private:
    LibraryErrorOutput() = default;
    std::FILE* file_ = nullptr;  // Windows only: the file the library writes its errors to
};

}  // namespace clipwise::platform
