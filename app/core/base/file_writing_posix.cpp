#include "core/base/file_writing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace clipwise::file_writing {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// Writes everything, going on after a short write; the reason of the first failure otherwise.
Failure write_all(int fd, std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return reason(errno);
        }
        if (written == 0) {
            return reason(EIO);
        }
        offset += static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

// close() reports a delayed write error (NFS, a full quota) that write() did not; it is not
// retried after EINTR, since the descriptor is gone either way on Linux.
Failure close_checked(int fd) {
    if (::close(fd) != 0 && errno != EINTR) {
        return reason(errno);
    }
    return std::nullopt;
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return EntryKind::Missing;
    }
    if (S_ISREG(info.st_mode)) {
        return EntryKind::RegularFile;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

Failure write_new_file(const std::filesystem::path& path, std::string_view bytes,
                       const std::filesystem::path& like) {
    mode_t mode = 0666;  // narrowed by the umask, as any new file
    struct stat existing {};
    if (!like.empty() && ::stat(like.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return reason(errno);
    }
    Failure failure = write_all(fd, bytes);
    if (!failure && ::fsync(fd) != 0) {
        failure = reason(errno);
    }
    const Failure closed = close_checked(fd);
    if (!failure) {
        failure = closed;
    }
    if (failure) {
        ::unlink(path.c_str());
    }
    return failure;
}

Failure write_into_existing(const std::filesystem::path& path, std::string_view bytes) {
    // No O_CREAT: should the entry vanish meanwhile, nothing new appears in its place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return reason(errno);
    }
    Failure failure = write_all(fd, bytes);
    // Pipes, terminals and the null device have nothing to flush and say so with EINVAL.
    if (!failure && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        failure = reason(errno);
    }
    const Failure closed = close_checked(fd);
    return failure ? failure : closed;
}

Failure replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return reason(errno);
    }
    return std::nullopt;
}

bool writable(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace clipwise::file_writing
