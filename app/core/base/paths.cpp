/*
 * Derives the resource folders from the kind of build, and picks and creates the folder for user
 * data. That choice has two steps: `current_user_data_context` gathers the build kind, environment
 * and base folders, then `choose_user_data_dir` decides from that struct and from what the disk
 * allows. No result is cached, so `user_data_dir` and `sub_user_dir` repeat the whole choice at
 * every call.
 */
#include "core/base/paths.h"

#include <fstream>

#include "core/base/errors.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"

namespace clipwise::paths {

namespace {

// A file of this name already in a probed folder is truncated and then deleted.
constexpr const char* kProbeName = ".write_test";

// An existing folder is no error, so repeated calls with the same path succeed. The error text
// falls back to "not a folder" when the system gave no reason of its own.
std::filesystem::path create_or_throw(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        throw Error("Could not create the folder " + paths::to_utf8(dir) + ": " +
                    (ec ? ec.message() : std::string("not a folder")));
    }
    return dir;
}

}  // namespace

bool is_packaged_build() {
#ifdef CLIPWISE_PACKAGED
    return true;
#else
    return false;
#endif
}

std::filesystem::path resource_root() {
    if (is_packaged_build()) {
        return platform::executable_path().parent_path();
    }
    return std::filesystem::path(CLIPWISE_SOURCE_DIR);
}

std::filesystem::path app_root() {
    return resource_root();
}

std::filesystem::path built_resource_root() {
#ifdef CLIPWISE_BUILT_RESOURCE_DIR
    if (!is_packaged_build()) {
        return std::filesystem::path(CLIPWISE_BUILT_RESOURCE_DIR);
    }
#endif
    return resource_root();
}

std::filesystem::path assets_dir() {
    return resource_root() / "app" / "assets";
}

// Only "~" alone or before a slash or backslash is expanded; "~bob/clips" stays as written. Each
// later step that fails falls back to the result of the step before it.
std::filesystem::path resolve_user_path(const std::filesystem::path& path) {
    std::filesystem::path expanded = path;
    const std::string raw = paths::to_utf8(path);
    if (raw == "~" || raw.starts_with("~/") || raw.starts_with("~\\")) {
        // Skips the tilde and its separator: "~/clips" leaves "clips". For a bare "~" the minimum
        // is 1, which leaves an empty remainder; an offset of 2 would make substr throw.
        expanded =
            platform::home_dir() / from_utf8(raw.substr(std::min<std::size_t>(2, raw.size())));
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(expanded, ec);
    if (ec) {
        return expanded;
    }
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

// Creates `dir` as a side effect, and the folder remains even when the answer is false.
bool is_writable_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        return false;
    }
    const auto probe = dir / kProbeName;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << "ok";
        // Closing flushes the buffered bytes, so a write that fails only at that point, as on a
        // full disk, shows in the check below.
        out.close();
        if (!out) {
            std::filesystem::remove(probe, ec);
            return false;
        }
    }
    return std::filesystem::remove(probe, ec) && !ec;
}

UserDataContext current_user_data_context() {
    UserDataContext context;
    context.packaged = is_packaged_build();
    context.executable_dir = platform::executable_path().parent_path();
    context.source_root = std::filesystem::path(CLIPWISE_SOURCE_DIR);
    if (!context.packaged) {
        if (auto dir = platform::environment_variable("CLIPWISE_USER_DATA_DIR")) {
            context.development_override = std::filesystem::path(*dir);
        }
    }
    if (auto dir = platform::environment_variable("LOCALAPPDATA")) {
        context.local_app_data = platform::to_path(QString::fromStdString(*dir));
    }
    if (auto dir = platform::environment_variable("APPDATA")) {
        context.app_data = platform::to_path(QString::fromStdString(*dir));
    }
    context.home = platform::home_dir();
    return context;
}

std::filesystem::path choose_user_data_dir(const UserDataContext& context) {
    if (!context.packaged) {
        if (context.development_override) {
            return create_or_throw(*context.development_override);
        }
        return create_or_throw(context.source_root / "user_data");
    }
    // Portable mode first: user data beside the executable, if that folder takes writes.
    const auto portable = context.executable_dir / "user_data";
    if (is_writable_dir(portable)) {
        return portable;
    }
    // Reached only when the portable folder takes no writes. With LOCALAPPDATA unset and APPDATA
    // set, the base is APPDATA; with neither, it is the home folder.
    const std::filesystem::path base = context.local_app_data ? *context.local_app_data
                                       : context.app_data     ? *context.app_data
                                                              : context.home;
    return create_or_throw(base / "CorvaneClipwise" / "user_data");
}

std::filesystem::path user_data_dir() {
    return choose_user_data_dir(current_user_data_context());
}

std::filesystem::path sub_user_dir(std::string_view name) {
    return create_or_throw(user_data_dir() / std::filesystem::path(std::string(name)));
}

}  // namespace clipwise::paths
