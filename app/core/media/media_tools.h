#pragma once

// Where the program finds the outside tools it starts as child processes: ffmpeg, ffprobe and
// the media downloader. Tools are always started by absolute path.
//
// ffmpeg and ffprobe are looked for, highest priority first, in the folder "ffmpeg" under the
// resource root, in a packaged build also in the folder "ffmpeg" beside the executable, in the
// app-managed runtime folder "runtime/ffmpeg" of user data, and last on the system search path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::media {

// Where a tool was found, as shown to the user (translation key "ffmpeg_source_" + label).
inline constexpr const char* kSourceBundled = "bundled";
inline constexpr const char* kSourceRuntime = "runtime";
inline constexpr const char* kSourcePath = "path";
inline constexpr const char* kSourceMissing = "missing";

// The candidate folders of one tool family, highest priority first.
struct ToolFolders {
    std::vector<std::filesystem::path> candidates;
    // The app-managed folder among the candidates; the others hold shipped copies.
    std::filesystem::path runtime;
};

struct ToolSource {
    std::string label;           // one of the kSource* labels
    std::filesystem::path path;  // empty for "missing"
};

// The app-managed ffmpeg folder in user data (not created here).
std::filesystem::path ffmpeg_runtime_dir();
// The folders ffmpeg and ffprobe are looked for in, before the system search path.
ToolFolders ffmpeg_folders();

// The first regular file named after the tool in the candidate folders (on Windows the name
// with ".exe" first), else the executable found on `search_path` (folders separated as in the
// PATH variable). The result is resolved to an absolute path without symbolic links.
std::optional<std::filesystem::path> locate_tool(std::string_view tool,
                                                 const std::vector<std::filesystem::path>& folders,
                                                 std::string_view search_path);
// Which kind of folder a found tool lives in: "runtime", "bundled" or "path".
std::string source_label(const std::filesystem::path& found, const ToolFolders& folders);
// The PATH variable of this process (empty when unset).
std::string system_search_path();

std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();
// `tool` is "ffmpeg" or "ffprobe".
ToolSource ffmpeg_source(std::string_view tool = "ffmpeg");
// The path of ffmpeg, or FFmpegMissingError telling where to place it.
std::filesystem::path ensure_ffmpeg();

}  // namespace clipwise::media
