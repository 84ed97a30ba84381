/*
 * Looks at processes through /proc and waits for the children of the calling process to end, and
 * also writes very long silent WAV files that take little disk space. A scan of /proc parses each
 * numeric entry and keeps those with the wanted parent that still run; the wait repeats that scan
 * until nothing is left or time is up. To have orphaned descendants counted as well, adopt_orphans
 * must be called before their parents exit.
 */
#include "test_support/process_table.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace clipwise::test_support {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

}  // namespace

std::optional<ProcessEntry> process_entry(std::int64_t pid) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at the
    // last ")".
    const std::string stat = read_all(dir / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // A process that has already gone reads as an empty string and ends here too. The length test
    // makes sure that a blank, the state letter and one more character follow the name.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
        return std::nullopt;
    }
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> entry.state >> entry.parent;
    std::string arguments = read_all(dir / "cmdline");
    // The kernel separates the arguments with null bytes, which would make the text hard to read
    // when printed.
    for (char& c : arguments) {
        if (c == '\0') {
            c = ' ';
        }
    }
    entry.command_line = arguments;
    return entry;
}

std::vector<ProcessEntry> running_children_of(std::int64_t parent) {
    std::vector<ProcessEntry> found;
    // With an error code, a /proc that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto entry = process_entry(std::stoll(name));
        // The entry is empty when the process ended between the listing and the read. Zombies (Z)
        // and dead processes (X) still appear in /proc but no longer run, so they do not count.
        if (entry && entry->parent == parent && entry->state != 'Z' && entry->state != 'X') {
            found.push_back(*entry);
        }
    }
    return found;
}

void adopt_orphans() {
    // As a subreaper this process becomes the parent of descendants whose own parent has died, so
    // a search by parent id finds them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        throw std::runtime_error("PR_SET_CHILD_SUBREAPER was refused");
    }
}

std::vector<ProcessEntry> wait_until_no_running_children(std::chrono::milliseconds limit) {
    const auto self = static_cast<std::int64_t>(::getpid());
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto running = running_children_of(self);
        // The scan comes before the time check, so even a limit of zero looks once. An empty
        // result means success; otherwise it lists what was still running at the deadline.
        if (running.empty() || std::chrono::steady_clock::now() >= give_up) {
            return running;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string describe(const std::vector<ProcessEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += std::to_string(entry.pid) + " " + entry.name + " (" + entry.state + ") " +
                entry.command_line + "\n";
    }
    return text;
}

void write_long_silent_wav(const std::filesystem::path& path, std::uint64_t bytes) {
    constexpr std::uint64_t kChannels = 8;
    constexpr std::uint64_t kRate = 96000;
    constexpr std::uint64_t kFrame = kChannels * 2;
    // Rounds down to whole frames of 16 bytes after the 44-byte header: 1000 bytes give 59 frames,
    // 944 bytes of data and a file of 988. The subtraction is unsigned, so bytes must be at least
    // 44.
    const std::uint64_t data = (bytes - 44) / kFrame * kFrame;
    std::string header = "RIFF";
    // The RIFF size leaves out the first eight bytes of the file, hence 36 and not 44.
    put_le(header, 36 + data, 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 1, 2);  // PCM
    put_le(header, kChannels, 2);
    put_le(header, kRate, 4);
    put_le(header, kRate * kFrame, 4);
    put_le(header, kFrame, 2);
    put_le(header, 16, 2);
    header += "data";
    put_le(header, data, 4);
    {
        // The block closes the stream, so the header has left its buffer before the file is
        // lengthened.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        if (!out) {
            throw std::runtime_error("could not write " + path.string());
        }
    }
    // The samples are a hole in the file: zeros that take no space.
    std::filesystem::resize_file(path, 44 + data);
}

}  // namespace clipwise::test_support
