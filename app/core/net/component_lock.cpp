/*
 * Hands out a lock that consists of a file's existence: exclusive creation decides who wins, and
 * the returned object deletes the file when it goes out of scope. When a file is already there,
 * its age and then its recorded process decide whether it may be removed for a second attempt.
 * Within the program, ownership is just the non-empty path the object holds.
 */
#include "core/net/component_lock.h"

#include <QFile>

#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"

namespace clipwise::net {

namespace {

// Creates the file only if it does not exist yet (the operating system guarantees a single
// winner) and writes the owner record. False when the file already exists.
bool create_lock_file(const std::filesystem::path& path) {
    QFile file(platform::to_qstring(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        std::error_code ec;
        // Exclusive creation also fails for other reasons, such as a folder without write
        // permission. Only a file that is there, or whose existence cannot be determined, counts
        // as a held lock.
        if (std::filesystem::exists(path, ec) || ec) {
            return false;
        }
        throw SetupError("Cannot create the setup lock " + paths::to_utf8(path.filename()) + ": " +
                         file.errorString().toStdString());
    }
    json::Json record = json::Json::object();
    record["pid"] = platform::current_process_id();
    record["created"] = clock::unix_seconds();
    const std::string text = json::dump(record);
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                         static_cast<qint64>(text.size());
    file.close();
    // Checked after closing, since buffered bytes may fail only when flushed. A half-written file
    // must not stay behind, or it would block setups until it is over a day old; the error text is
    // copied first because removing can reset it.
    if (!written || file.error() != QFileDevice::NoError) {
        const std::string why = file.errorString().toStdString();
        file.remove();
        throw SetupError("Cannot write the setup lock " + paths::to_utf8(path.filename()) + ": " +
                         why);
    }
    return true;
}

// Stale: last modified more than a day ago (an unreadable time is not old) and its process is
// not running (an unreadable record or a missing pid names no running process).
bool is_stale(const std::filesystem::path& path) {
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return false;
    }
    // The age is tested before the record is read, so a file just created but not yet filled is
    // not taken for abandoned. Exactly 86400 seconds still counts as fresh.
    if (std::filesystem::file_time_type::clock::now() - modified <= LOCK_STALE_AFTER) {
        return false;
    }
    const json::Json record = json::read_object_file(path);
    const auto pid = record.find("pid");
    if (pid == record.end() || !pid->is_number_integer()) {
        return true;
    }
    return !lock_owner_running(pid->get<std::int64_t>());
}

}  // namespace

bool lock_owner_running(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    return pid == platform::current_process_id() || platform::process_alive(pid);
}

ComponentLock::ComponentLock(ComponentLock&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path is not guaranteed to be empty, and a leftover would make the source's
    // destructor delete the file while the new owner still relies on it.
    other.path_.clear();
}

ComponentLock::~ComponentLock() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

ComponentLock component_lock(const std::filesystem::path& lock_path) {
    if (lock_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(lock_path.parent_path(), ec);
        if (ec) {
            throw SetupError("Cannot create the folder for the setup lock " +
                             paths::to_utf8(lock_path.filename()) + ": " + ec.message());
        }
    }
    // The second attempt follows only a successful removal of a stale file. If another process
    // creates its lock in between, that one is not examined for staleness and the caller gets the
    // busy error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create_lock_file(lock_path)) {
            return ComponentLock(lock_path);
        }
        if (attempt == 0 && is_stale(lock_path)) {
            std::error_code ec;
            if (std::filesystem::remove(lock_path, ec) && !ec) {
                continue;
            }
        }
        break;
    }
    throw SetupBusyError(SETUP_BUSY_MESSAGE);
}

}  // namespace clipwise::net
