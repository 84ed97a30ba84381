#include "core/base/file_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace clipwise::platform {

void FileLock::unlock() {
    if (native_ != kNone) {
        // Closing the only descriptor of the open file releases its flock().
        ::close(static_cast<int>(native_));
        native_ = kNone;
    }
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, Mode mode, bool wait,
                                          std::string* error) {
    // flock() rather than fcntl() record locks: those belong to the process, so two holders in
    // one process would not exclude each other, and closing any descriptor of the file would
    // drop them. Close-on-exec keeps a started child from holding the lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error != nullptr) {
            *error = std::generic_category().message(errno);
        }
        return std::nullopt;
    }
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason != EWOULDBLOCK && error != nullptr) {
            *error = std::generic_category().message(reason);
        }
        return std::nullopt;
    }
    FileLock held;
    held.native_ = fd;
    return held;
}

}  // namespace clipwise::platform
