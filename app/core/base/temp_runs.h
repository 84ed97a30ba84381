#pragma once

// The temporary files of one run (the audio extracted for a transcription, the download of an
// online import) live in a folder of their own below the user-data "temp" folder, named after
// the kind of run, the process and a random part: "extract-4312-9f0c2a1b". Two runs never share
// a file, whatever their inputs are called, and a later start can tell the leftovers of a
// process that ended without tidying up (a crash, a kill) from the files of one still running.

#include <filesystem>
#include <string_view>

namespace clipwise::temp_runs {

// Owns one run folder and removes it, with everything in it, when it goes.
class RunFolder {
public:
    RunFolder() = default;  // owns nothing
    ~RunFolder();
    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&& other) noexcept;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // A new, empty folder for a run of `kind` (lower-case letters) below `temp` (created when
    // missing). Throws clipwise::Error when it cannot be created.
    static RunFolder create(std::string_view kind, const std::filesystem::path& temp);
    // The same below the user-data "temp" folder.
    static RunFolder create(std::string_view kind);
    // Takes over a folder that an earlier owner released (empty: owns nothing).
    static RunFolder adopt(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    // Hands the folder on: it outlives this object, and the caller sees to its removal.
    std::filesystem::path release();

private:
    std::filesystem::path path_;
};

// Whether `name` is the name of a run folder, and which process made it.
bool is_run_folder_name(std::string_view name, long long* process_id = nullptr);

// Removes the run folders below `temp` whose process no longer runs; with `include_own`, this
// process's folders as well (at its end). Returns how many were removed. Never throws.
int remove_abandoned(const std::filesystem::path& temp, bool include_own = false);

}  // namespace clipwise::temp_runs
