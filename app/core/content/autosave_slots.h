#pragma once

// The autosave slots of the projects folder: one per running window, so that two windows of
// the program never write, offer or delete each other's autosave. ".autosave.json" is the
// first slot, then ".autosave-2.json", ".autosave-3.json" and so on, each written like the
// single slot of projects.h (a project plus "_autosaved_at"). A window holds its slot through
// an exclusive lock on "<slot>.lock" beside it for as long as it runs; the system drops the
// lock when the process ends, however it ends. A slot whose lock nobody holds but whose file
// exists is work left by a window that is gone: that is what the next start offers back.

#include <filesystem>
#include <optional>

#include "core/base/file_lock.h"
#include "core/content/projects.h"

namespace clipwise::content {

// Slot `number` (1 is ".autosave.json") of the folder (default: the projects folder).
std::filesystem::path autosave_slot_path(int number, const OptionalDir& directory = {});

class AutosaveSlot {
public:
    // Work found in a slot whose window is gone.
    struct LeftWork {
        std::filesystem::path path;
        // The project in it; nullopt when the file cannot be read or parsed.
        std::optional<Project> project;
    };

    explicit AutosaveSlot(OptionalDir directory = {});

    // Takes over the slot of a window that is gone and left work in it (the most recently
    // written one when there are several; the others wait for later starts) and reads that
    // work. nullopt when there is none. Slots of running windows are never touched. Only for a
    // slot that is not yet held: a window looks once, at its first show.
    std::optional<LeftWork> take_over_left_work();

    // Moves the held slot's file aside, bytes unchanged, as "<slot>.broken" (or
    // "<slot>.broken-2", and so on, never over an earlier one), so that it is kept but not
    // offered again; returns the new path. Throws FileWriteError when it cannot be moved.
    std::filesystem::path set_aside_unreadable();

    // Writes the project plus "_autosaved_at" into the held slot; without one, first takes a
    // free slot that holds no work. Returns the slot's path. Throws FileWriteError.
    std::filesystem::path write(const Project& project);

    // Deletes the held slot's file (the slot stays held); file-system errors are ignored.
    void clear();

    // The held slot's path; nullopt before one is taken.
    std::optional<std::filesystem::path> path() const;

private:
    std::filesystem::path folder() const;
    // Holds `slot` when its lock is free; false otherwise.
    bool try_hold(const std::filesystem::path& slot);
    void take_free_slot();

    OptionalDir directory_;
    std::filesystem::path path_;
    platform::FileLock lock_;
};

}  // namespace clipwise::content
