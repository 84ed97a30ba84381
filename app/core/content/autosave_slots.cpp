#include "core/content/autosave_slots.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/path_text.h"

namespace clipwise::content {

namespace {

namespace fs = std::filesystem;

// More slots than windows anyone keeps open; the bound only ends a search that cannot succeed.
constexpr int kMaxSlots = 1000;

fs::path lock_path(const fs::path& slot) {
    fs::path lock = slot;
    lock += ".lock";
    return lock;
}

// The slot number of a file name, 0 for a name that is no slot.
int slot_number(const std::string& name) {
    if (name == AUTOSAVE_NAME) {
        return 1;
    }
    constexpr std::string_view prefix = ".autosave-";
    constexpr std::string_view suffix = ".json";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return 0;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 4 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const int number = std::stoi(digits);
    return number >= 2 ? number : 0;
}

// The slot files of the folder, the most recently written first.
std::vector<fs::path> slot_files_newest_first(const fs::path& folder) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code status_error;
        if (slot_number(paths::to_utf8(path.filename())) == 0 ||
            !it->is_regular_file(status_error)) {
            continue;
        }
        found.emplace_back(fs::last_write_time(path, status_error), path);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> paths;
    for (auto& entry : found) {
        paths.push_back(std::move(entry.second));
    }
    return paths;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path autosave_slot_path(int number, const OptionalDir& directory) {
    const fs::path folder = directory ? *directory : projects_dir();
    if (number <= 1) {
        return folder / AUTOSAVE_NAME;
    }
    return folder / (".autosave-" + std::to_string(number) + ".json");
}

AutosaveSlot::AutosaveSlot(OptionalDir directory) : directory_(std::move(directory)) {}

fs::path AutosaveSlot::folder() const {
    if (!directory_) {
        return projects_dir();
    }
    std::error_code ec;
    fs::create_directories(*directory_, ec);
    return *directory_;
}

bool AutosaveSlot::try_hold(const fs::path& slot) {
    auto lock = platform::FileLock::try_lock(lock_path(slot), platform::FileLock::Mode::Exclusive);
    if (!lock) {
        return false;
    }
    lock_ = std::move(*lock);
    path_ = slot;
    return true;
}

std::optional<AutosaveSlot::LeftWork> AutosaveSlot::take_over_left_work() {
    if (lock_.held()) {
        return std::nullopt;
    }
    for (const fs::path& slot : slot_files_newest_first(folder())) {
        if (!try_hold(slot)) {
            continue;  // its window is running
        }
        if (!entry_exists(slot)) {
            // Cleared by its window just before that window ended; the slot is free.
            continue;
        }
        LeftWork work{slot, std::nullopt};
        try {
            work.project = load_project(slot);
        } catch (const std::exception&) {
            // Unreadable: the caller says so and sets it aside.
        }
        return work;
    }
    return std::nullopt;
}

fs::path AutosaveSlot::set_aside_unreadable() {
    if (!lock_.held()) {
        throw FileWriteError("No autosave slot is held.");
    }
    for (int attempt = 1; attempt <= kMaxSlots; ++attempt) {
        fs::path kept = path_;
        kept += attempt == 1 ? std::string(".broken") : ".broken-" + std::to_string(attempt);
        if (entry_exists(kept)) {
            continue;
        }
        std::error_code ec;
        fs::rename(path_, kept, ec);
        if (ec) {
            throw FileWriteError("Could not move the unreadable autosave " + paths::to_utf8(path_) +
                                 " aside: " + ec.message());
        }
        return kept;
    }
    throw FileWriteError("Could not move the unreadable autosave " + paths::to_utf8(path_) +
                         " aside: too many earlier copies.");
}

void AutosaveSlot::take_free_slot() {
    const fs::path base = folder();
    for (int number = 1; number <= kMaxSlots; ++number) {
        const fs::path slot = autosave_slot_path(number, base);
        // A file there is the work of a window, running or gone; it is never written over.
        if (entry_exists(slot) || !try_hold(slot)) {
            continue;
        }
        if (entry_exists(slot)) {
            lock_.unlock();  // its window wrote it and ended between the two looks
            continue;
        }
        return;
    }
    throw FileWriteError("Could not autosave: no free autosave slot in " + paths::to_utf8(base) +
                         ".");
}

fs::path AutosaveSlot::write(const Project& project) {
    // The lock file disappears with the projects folder when the user data is reset; the slot
    // is then taken afresh instead of being shared unknowingly with a window started later.
    if (lock_.held() && !entry_exists(lock_path(path_))) {
        lock_.unlock();
    }
    if (!lock_.held()) {
        take_free_slot();
    }
    write_file_atomic(path_, project.to_text(clock::unix_seconds()));
    return path_;
}

void AutosaveSlot::clear() {
    if (!lock_.held()) {
        return;
    }
    std::error_code ec;
    fs::remove(path_, ec);
}

std::optional<fs::path> AutosaveSlot::path() const {
    if (!lock_.held()) {
        return std::nullopt;
    }
    return path_;
}

}  // namespace clipwise::content
