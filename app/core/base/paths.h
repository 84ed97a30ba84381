#pragma once

// Where the program's read-only resources and writable user data live.
//
// A packaged build (configured with CLIPWISE_PACKAGED) keeps both beside the executable, with
// a per-user fallback for user data when that folder is not writable. A development run uses
// the source tree: resources from its root, user data in its "user_data" folder (or the folder
// named by CLIPWISE_USER_DATA_DIR, which only a development run honours, so tests stay apart).

#include <filesystem>
#include <optional>
#include <string_view>

namespace clipwise::paths {

bool is_packaged_build();

// The read-only resource root; `app_root` is the same folder.
std::filesystem::path resource_root();
std::filesystem::path app_root();
// Read-only resources that the build produces rather than the source tree holds (the
// llama.cpp runner folder "llama"): the resource root of a packaged build; the build's output
// folder in a development run, so that building never writes into the source tree.
std::filesystem::path built_resource_root();
// resource_root()/app/assets
std::filesystem::path assets_dir();

// The writable user-data folder, chosen afresh at each call and created if missing.
// Throws clipwise::Error when no folder can be created.
std::filesystem::path user_data_dir();
// A named folder below the user-data folder, created with its parents. Throws on failure.
std::filesystem::path sub_user_dir(std::string_view name);

// Inputs of the user-data choice, so that it can be exercised without moving the executable.
struct UserDataContext {
    bool packaged = false;
    std::filesystem::path executable_dir;
    std::filesystem::path source_root;
    std::optional<std::filesystem::path> development_override;
    std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
    std::optional<std::filesystem::path> app_data;        // APPDATA
    std::filesystem::path home;
};

UserDataContext current_user_data_context();
std::filesystem::path choose_user_data_dir(const UserDataContext& context);

// `path` made absolute, with a leading "~" expanded to the home folder and links resolved (a
// part that does not exist yet is kept as written). Never throws.
std::filesystem::path resolve_user_path(const std::filesystem::path& path);

// True when `dir` can be created and a probe file written into it and removed again.
bool is_writable_dir(const std::filesystem::path& dir);

}  // namespace clipwise::paths
