#pragma once

// An advisory lock on a file that the operating system drops when the process holding it ends,
// however it ends (a crash and a kill included), so that a lock never outlives its owner and
// needs no guess about whether the owner is still running. Locks taken through two separate
// FileLock objects conflict also within one process. The lock file itself stays on disk; it
// only carries the lock, never data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace clipwise::platform {

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Opens the lock file (created when missing, its folder must exist) and takes the lock
    // without waiting. nullopt when another holder's lock is in the way; `error` gets the
    // system's reason when the file cannot be opened or locked for any other reason.
    static std::optional<FileLock> try_lock(const std::filesystem::path& path, Mode mode,
                                            std::string* error = nullptr);
    // The same, waiting for the lock. nullopt only on an error.
    static std::optional<FileLock> lock(const std::filesystem::path& path, Mode mode,
                                        std::string* error = nullptr);

    bool held() const;
    // Lets the lock go and closes the file; nothing happens when none is held.
    void unlock();

private:
    static std::optional<FileLock> acquire(const std::filesystem::path& path, Mode mode, bool wait,
                                           std::string* error);

    static constexpr std::intptr_t kNone = -1;
    // The open lock file: a descriptor (POSIX) or a handle (Windows); kNone when none is held.
    std::intptr_t native_ = kNone;
};

}  // namespace clipwise::platform
