#pragma once

// A full disk on demand, without root: under a file-size limit (RLIMIT_FSIZE) every write past
// the limit fails with EFBIG, as writes on a full disk fail with ENOSPC. The limit is inherited
// by the child processes started meanwhile.

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>

namespace clipwise::test_support {

// Limits the files this process writes to `bytes` for the scope. SIGXFSZ, which would end the
// process at the first write past the limit, is ignored meanwhile, so that the write fails as
// on a full disk.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// Writes `folder`/ffmpeg: the system's ffmpeg started with SIGXFSZ ignored. The program's process
// runner gives its children the default signal handlers, under which ffmpeg would be ended by
// the signal at the limit; with the signal ignored it meets the failed write as it meets a full
// disk, where no signal is raised. Returns the folder (the place the program looks for an
// app-managed ffmpeg is "runtime/ffmpeg" in user data).
std::filesystem::path install_full_disk_ffmpeg(const std::filesystem::path& folder);

}  // namespace clipwise::test_support
