/*
 * Makes writes fail part way, either in this process through a file size limit held for a scope,
 * or in ffmpeg through a wrapper script.
 */
#include "test_support/full_disk.h"

#include <csignal>
#include <fstream>
#include <stdexcept>

#include "test_support/tools.h"

namespace clipwise::test_support {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
        throw std::runtime_error("getrlimit failed");
    }
    // Exceeding the limit raises SIGXFSZ, which ends the process by default; ignored, the write
    // fails with EFBIG instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        std::signal(SIGXFSZ, previous_handler_);
        throw std::runtime_error("setrlimit failed");
    }
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
}

std::filesystem::path install_full_disk_ffmpeg(const std::filesystem::path& folder) {
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) {
        throw std::runtime_error("ffmpeg was not found on PATH");
    }
    std::filesystem::create_directories(folder);
    const auto wrapper = folder / "ffmpeg";
    // An ignored signal stays ignored across exec, so ffmpeg sees a failed write too.
    std::ofstream(wrapper) << "#!/bin/sh\ntrap '' XFSZ\nexec '" << ffmpeg->string() << "' \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
    return folder;
}

}  // namespace clipwise::test_support
