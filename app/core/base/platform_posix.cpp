#include "core/base/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace clipwise::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::int64_t current_process_id() {
    return static_cast<std::int64_t>(::getpid());
}

unsigned usable_processor_count() {
#ifdef __linux__
    // The affinity mask counts the processors this process may run on: pinned to 2 of 16, it gets
    // 2. If the call fails, the general count below is used.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1u, static_cast<unsigned>(CPU_COUNT(&set)));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

#ifdef __linux__
struct ProcessorTimes {
    unsigned long long idle = 0;   // idle and waiting for input or output
    unsigned long long total = 0;  // everything but guest time, which user time already holds
};

// The per-processor lines of /proc/stat ("cpu3 user nice system idle iowait irq softirq steal
// ..."), for the processors in `usable`.
std::optional<std::map<int, ProcessorTimes>> read_processor_times(const cpu_set_t& usable) {
    std::ifstream in("/proc/stat");
    if (!in) {
        return std::nullopt;
    }
    std::map<int, ProcessorTimes> times;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        unsigned long long value[8] = {};
        fields >> cpu;
        for (auto& field : value) {
            fields >> field;
        }
        if (!fields || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &usable)) {
            continue;
        }
        ProcessorTimes& entry = times[cpu];
        entry.idle = value[3] + value[4];
        for (const auto field : value) {
            entry.total += field;
        }
    }
    if (times.empty()) {
        return std::nullopt;
    }
    return times;
}
#endif

}  // namespace

std::optional<double> idle_processors(std::chrono::milliseconds window) {
#ifdef __linux__
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof(usable), &usable) != 0) {
        return std::nullopt;
    }
    const auto before = read_processor_times(usable);
    if (!before) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(window);
    const auto after = read_processor_times(usable);
    if (!after) {
        return std::nullopt;
    }
    double idle = 0.0;
    bool measured = false;
    for (const auto& [cpu, now] : *after) {
        const auto then = before->find(cpu);
        if (then == before->end() || now.total <= then->second.total) {
            continue;  // no tick counted on it in the window
        }
        measured = true;
        const double spent = static_cast<double>(now.total - then->second.total);
        const double idle_ticks =
            now.idle >= then->second.idle ? static_cast<double>(now.idle - then->second.idle) : 0.0;
        idle += std::min(1.0, idle_ticks / spent);
    }
    if (!measured) {
        return std::nullopt;
    }
    return idle;
#else
    (void)window;
    return std::nullopt;
#endif
}

bool process_alive(std::int64_t pid) {
    // kill() takes 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    // EPERM: the process exists but belongs to someone else.
    return errno == EPERM;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so an empty HOME sends home_dir to the password
    // database.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::filesystem::path home_dir() {
    if (auto home = environment_variable("HOME")) {
        return *home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

std::optional<FileState> file_state(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    FileState state;
    state.size = static_cast<std::int64_t>(info.st_size);
    state.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    // The change time also moves when only permissions change, and a program that sets mtime back
    // cannot set it back.
    state.change_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    state.identity = static_cast<std::uint64_t>(info.st_ino);
    state.regular = S_ISREG(info.st_mode);
    state.directory = S_ISDIR(info.st_mode);
    state.symlink = S_ISLNK(info.st_mode);
    return state;
}

bool sync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

bool output_missing = false;

}  // namespace

void ensure_standard_streams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 || errno != EBADF) {
            continue;
        }
        // Standard output gets a read-only null device below, so writing to it fails; standard
        // error gets a writable one that swallows messages.
        if (fd == STDOUT_FILENO) {
            output_missing = true;
        }
        // The lowest free descriptor is the missing one, since the lower ones exist by now.
        int null_fd = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        // The numbers differ if a lower descriptor could not be filled: the new one lands there
        // and has to be moved up.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool standard_output_missing() {
    return output_missing;
}

void treat_file_size_limit_as_write_error() {
    ::signal(SIGXFSZ, SIG_IGN);
}

void keep_large_buffers_mapped() {
#if defined(__GLIBC__)
    // Threads take their memory from further arenas, whose heaps are at most 64 MB: a buffer
    // larger than that is mapped afresh whatever the thresholds say. So: one arena, buffers up
    // to 1 GiB from the heap, and no trimming of its top while the program runs.
    constexpr int kLargestHeapBuffer = 1 << 30;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBuffer);
    mallopt(M_TRIM_THRESHOLD, kLargestHeapBuffer);
#endif
}

void release_unused_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void use_binary_standard_output() {
    // POSIX streams never convert line endings.
}

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromUtf8(path.native().data(), static_cast<qsizetype>(path.native().size()));
}

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toUtf8().toStdString());
}

std::vector<std::string> executable_file_names(std::string_view tool) {
    return {std::string(tool)};
}

bool nvidia_driver_has_devices() {
    return false;
}

void set_process_name(const std::string& name) {
#ifdef __linux__
    // Linux keeps 16 bytes including the terminating null, so "clipwise-worker-1" becomes
    // "clipwise-worker".
    const std::string shortened = name.substr(0, 15);
    ::prctl(PR_SET_NAME, shortened.c_str(), 0, 0, 0);
#else
    (void)name;
#endif
}

// Called in the child with the id of the expected parent. False means that parent has already
// gone, so its end can no longer trigger the signal.
bool end_with_parent(std::int64_t parent_pid) {
#ifdef __linux__
    // Delivered when the thread that started us ends; the runner's thread waits for us.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
#endif
    // Checked after the request, so a parent that ended just before it is noticed too.
    return static_cast<std::int64_t>(::getppid()) == parent_pid;
}

}  // namespace clipwise::platform
