#pragma once

// The system's process table as tests read it (Linux /proc), to show that no process the
// program started is left running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipwise::test_support {

struct ProcessEntry {
    std::int64_t pid = 0;
    std::int64_t parent = 0;
    char state = '?';          // 'R', 'S', 'D', 'Z' (ended, not yet reaped), ...
    std::string name;          // the short name the system keeps (15 bytes)
    std::string command_line;  // arguments joined by spaces
};

// The entry of `pid`; nullopt when there is no such process.
std::optional<ProcessEntry> process_entry(std::int64_t pid);

// The processes whose parent is `parent` and that have not ended (zombies left out).
std::vector<ProcessEntry> running_children_of(std::int64_t parent);

// Makes this process the one that inherits the processes its descendants leave behind when
// they end (a child subreaper), so that an orphan of a child shows among its own children
// instead of vanishing below init. Affects the whole test process.
void adopt_orphans();

// Waits, up to `limit` (which only catches a hang), until this process has no running child:
// a child killed a moment ago may still be on its way out. Returns the children still running.
std::vector<ProcessEntry> wait_until_no_running_children(
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// "pid name (state) command line" lines, for a failure message.
std::string describe(const std::vector<ProcessEntry>& entries);

// A sparse 16-bit PCM WAV of silence, 8 channels at 96 kHz and `bytes` long (at most 4 GB):
// nothing on disk, yet ffmpeg needs many seconds to turn it into 16 kHz mono, long enough to
// stop it in the middle.
void write_long_silent_wav(const std::filesystem::path& path,
                           std::uint64_t bytes = 3'500'000'000ULL);

}  // namespace clipwise::test_support
