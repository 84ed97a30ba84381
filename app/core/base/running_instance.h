#pragma once

// Whether other instances of the program (windows, batch commands) are running on the same
// user-data folder. Each running instance holds a shared lock on ".instances.lock" in that
// folder for its whole life; the system drops it when the process ends, however it ends. An
// instance that starts while no other one holds the lock is alone: what is in the temp folder
// then belongs to nobody (left by an instance that was killed) and may go.

#include <filesystem>
#include <functional>

#include "core/base/file_lock.h"

namespace clipwise::instances {

inline constexpr const char* PRESENCE_LOCK_NAME = ".instances.lock";

class Presence {
public:
    // Announces this instance in `user_data`. When no other instance is running, `when_alone`
    // runs first, while the lock is held exclusively, so that no other instance can start and
    // begin its work meanwhile. Without the lock (a folder that cannot be written) the instance
    // runs anyway and `when_alone` is not called. Errors thrown by `when_alone` are passed on.
    static Presence announce(const std::filesystem::path& user_data,
                             const std::function<void()>& when_alone);

    bool held() const { return lock_.held(); }

private:
    platform::FileLock lock_;
};

}  // namespace clipwise::instances
