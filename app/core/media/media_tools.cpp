#include "core/media/media_tools.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/media/media_errors.h"

namespace clipwise::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFfmpegDownloadPage = "https://ffmpeg.org/download.html";

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) {
        return std::nullopt;
    }
    auto result = fs::weakly_canonical(absolute, ec);
    if (ec) {
        return std::nullopt;
    }
    return result;
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> find_on_search_path(std::string_view tool, std::string_view search_path) {
    QStringList folders;
    const QString joined = QString::fromUtf8(search_path.data(), qsizetype(search_path.size()));
    for (const QString& folder : joined.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        folders << folder;
    }
    // An empty list would make Qt search this process's PATH instead.
    if (folders.isEmpty()) {
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(
        QString::fromUtf8(tool.data(), qsizetype(tool.size())), folders);
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return platform::to_path(found);
}

}  // namespace

fs::path ffmpeg_runtime_dir() {
    return paths::user_data_dir() / "runtime" / "ffmpeg";
}

ToolFolders ffmpeg_folders() {
    ToolFolders folders;
    folders.candidates.push_back(paths::resource_root() / "ffmpeg");
    if (paths::is_packaged_build()) {
        folders.candidates.push_back(platform::executable_path().parent_path() / "ffmpeg");
    }
    folders.runtime = ffmpeg_runtime_dir();
    folders.candidates.push_back(folders.runtime);
    return folders;
}

std::optional<fs::path> locate_tool(std::string_view tool, const std::vector<fs::path>& folders,
                                    std::string_view search_path) {
    const auto names = platform::executable_file_names(tool);
    for (const auto& folder : folders) {
        for (const auto& name : names) {
            const fs::path candidate = folder / name;
            if (is_existing_file(candidate)) {
                return resolved(candidate).value_or(candidate);
            }
        }
    }
    if (auto found = find_on_search_path(tool, search_path)) {
        return resolved(*found).value_or(*found);
    }
    return std::nullopt;
}

std::string source_label(const fs::path& found, const ToolFolders& folders) {
    const auto parent = resolved(found.parent_path());
    if (!parent) {
        return kSourcePath;
    }
    for (const auto& candidate : folders.candidates) {
        const auto folder = resolved(candidate);
        if (!folder || *folder != *parent) {
            continue;
        }
        return candidate == folders.runtime ? kSourceRuntime : kSourceBundled;
    }
    return kSourcePath;
}

std::string system_search_path() {
    return platform::environment_variable("PATH").value_or("");
}

std::optional<fs::path> find_ffmpeg() {
    return locate_tool("ffmpeg", ffmpeg_folders().candidates, system_search_path());
}

std::optional<fs::path> find_ffprobe() {
    return locate_tool("ffprobe", ffmpeg_folders().candidates, system_search_path());
}

ToolSource ffmpeg_source(std::string_view tool) {
    const ToolFolders folders = ffmpeg_folders();
    const auto found = locate_tool(tool, folders.candidates, system_search_path());
    if (!found) {
        return {kSourceMissing, {}};
    }
    return {source_label(*found, folders), *found};
}

fs::path ensure_ffmpeg() {
    if (auto found = find_ffmpeg()) {
        return *found;
    }
    const QString runtime = platform::to_qstring(ffmpeg_runtime_dir());
    throw FFmpegMissingError("ffmpeg is not available. Place ffmpeg/ffprobe in '" +
                             runtime.toUtf8().toStdString() + "', or install ffmpeg (" +
                             kFfmpegDownloadPage + ").");
}

}  // namespace clipwise::media
