#pragma once

// The system calls behind the program's file writes, each step checked. Every function returns
// the system's reason for a failure ("No space left on device"), or nothing when it worked; the
// callers turn that into their own message. No Qt here, so that the Windows side compiles in the
// MinGW syntax check. Implementations: file_writing_posix.cpp, file_writing_windows.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clipwise::file_writing {

using Failure = std::optional<std::string>;

// What lies at a path, following links.
enum class EntryKind { Missing, RegularFile, Folder, Other /* device, pipe, socket */ };
EntryKind entry_kind(const std::filesystem::path& path);

// Creates `path` (it must not exist yet), writes all of `bytes`, flushes them to disk and
// closes the file. A short or failed write, a failed flush or a failed close all count: the data
// of a file that was not flushed may be lost in a power failure, and a full disk often shows
// only at the flush or the close. The new file takes the permissions of `like` when that is an
// existing file. On failure the file is removed again.
Failure write_new_file(const std::filesystem::path& path, std::string_view bytes,
                       const std::filesystem::path& like = {});

// Writes `bytes` into an existing entry that is not a regular file (a terminal, a pipe, the null
// device) through the entry itself: such an entry is never replaced.
Failure write_into_existing(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` in one step (an existing `to` is replaced).
Failure replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether an existing entry may be written by this process (a read-only file is refused).
bool writable(const std::filesystem::path& path);

}  // namespace clipwise::file_writing
