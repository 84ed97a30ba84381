/*
 * Holds the platform-independent half of the lock: ownership moves between objects, and both ways
 * of locking lead to acquire.
 */
#include "core/base/file_lock.h"

#include <utility>

namespace clipwise::platform {

// The source is left at kNone, so its destructor cannot close the handle that now belongs here.
FileLock::FileLock(FileLock&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Drops this object's own lock first; overwriting the handle would leave that file open
        // and locked.
        unlock();
        native_ = std::exchange(other.native_, kNone);
    }
    return *this;
}

FileLock::~FileLock() {
    unlock();
}

bool FileLock::held() const {
    return native_ != kNone;
}

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path, Mode mode,
                                           std::string* error) {
    return acquire(path, mode, /*wait=*/false, error);
}

std::optional<FileLock> FileLock::lock(const std::filesystem::path& path, Mode mode,
                                       std::string* error) {
    return acquire(path, mode, /*wait=*/true, error);
}

}  // namespace clipwise::platform
