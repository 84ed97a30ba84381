#include "core/base/running_instance.h"

#include <utility>

namespace clipwise::instances {

Presence Presence::announce(const std::filesystem::path& user_data,
                            const std::function<void()>& when_alone) {
    using Mode = platform::FileLock::Mode;
    const std::filesystem::path path = user_data / PRESENCE_LOCK_NAME;
    Presence presence;
    if (auto alone = platform::FileLock::try_lock(path, Mode::Exclusive)) {
        // Any other instance that starts now waits below for the shared lock.
        struct Release {
            platform::FileLock& lock;
            ~Release() { lock.unlock(); }
        } release{*alone};
        if (when_alone) {
            when_alone();
        }
    }
    // The exclusive lock cannot become a shared one in one step everywhere; between the two
    // another starting instance may find itself alone and clear the temp folder, which is
    // harmless: this one has not written anything there yet.
    if (auto shared = platform::FileLock::lock(path, Mode::Shared)) {
        presence.lock_ = std::move(*shared);
    }
    return presence;
}

}  // namespace clipwise::instances
