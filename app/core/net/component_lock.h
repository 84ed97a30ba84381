#pragma once

// A single-writer lock file per component folder, so that two setups of the same component,
// in this or another instance of the program, never run together.
//
// The lock file holds {"pid": owner process id, "created": seconds since the Unix epoch}. A lock
// left behind by a crash blocks new setups until its file is more than a day old and its process
// is gone; a lock whose process still runs blocks at any age.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/net/setup_errors.h"

namespace clipwise::net {

inline constexpr std::chrono::seconds LOCK_STALE_AFTER{86400};
inline constexpr const char* SETUP_BUSY_MESSAGE =
    "Another local-AI setup or repair is already running.";

// Held while in scope; the lock file is deleted when it ends, on every path (failures to delete
// are ignored).
class ComponentLock {
public:
    ComponentLock(ComponentLock&& other) noexcept;
    ComponentLock& operator=(ComponentLock&&) = delete;
    ComponentLock(const ComponentLock&) = delete;
    ComponentLock& operator=(const ComponentLock&) = delete;
    ~ComponentLock();

    const std::filesystem::path& path() const { return path_; }

private:
    friend ComponentLock component_lock(const std::filesystem::path& lock_path);
    explicit ComponentLock(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Creates the lock file exclusively (its folder first). An existing lock that is stale is
// removed once and creation tried again; otherwise SetupBusyError with SETUP_BUSY_MESSAGE.
// Throws SetupError when the folder or the file cannot be created for another reason.
[[nodiscard]] ComponentLock component_lock(const std::filesystem::path& lock_path);

// Whether the process named in a lock counts as running: this program itself, or a live
// process. An id that is not a positive integer counts as not running.
bool lock_owner_running(std::int64_t pid);

}  // namespace clipwise::net
