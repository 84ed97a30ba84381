#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipwise::test_support {

// A fresh folder below the system temporary folder, removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points the program's user-data folder at a fresh temporary folder for the test's lifetime.
class ScopedUserData {
public:
    ScopedUserData();
    ~ScopedUserData();
    ScopedUserData(const ScopedUserData&) = delete;
    ScopedUserData& operator=(const ScopedUserData&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
    bool had_previous_ = false;
};

// Every entry below `folder` (recursively), as paths relative to it, sorted; empty when the
// folder does not exist.
std::vector<std::string> entries_below(const std::filesystem::path& folder);

// The first entry named `name` anywhere below `folder` (a run's own folder in "temp", say).
std::optional<std::filesystem::path> find_below(const std::filesystem::path& folder,
                                                const std::string& name);

}  // namespace clipwise::test_support
