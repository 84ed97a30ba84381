#pragma once

// Imports the audio track of one online video into a folder of its own below the temporary
// folder of user data.
//
// The download is done by the media downloader (yt-dlp) as a child process with a fixed set of
// options; no login, cookies or configuration files are ever used. This module adds the order
// of attempts over player clients and format choices, cooperative stopping with clean-up of
// partial files, and a fixed set of error classes with plain messages and translation keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/callbacks.h"

namespace clipwise::media {

struct ImportedAudio {
    std::filesystem::path path;
    std::string title;
    // The import's own run folder below the temporary folder, which holds the file (temp_runs.h).
    // Whoever is done with the audio removes it (temp_runs::RunFolder::adopt); what is left
    // goes at the program's end or, after a crash, at the next start.
    std::filesystem::path folder;
};

// The tools an import runs; an empty ffmpeg path means no audio extraction step.
struct DownloaderTools {
    std::filesystem::path downloader;
    std::filesystem::path ffmpeg;
};

// One run of the downloader: the YouTube player clients to ask (empty: the downloader's
// default) and the format choice (empty: the downloader's default).
struct ImportAttempt {
    std::vector<std::string> clients;
    std::string format;
};

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// Every attempt in order: client sets outside, format choices inside.
const std::vector<std::vector<std::string>>& player_client_sets();
const std::vector<std::string>& format_choices();

struct ErrorClass {
    std::string key;      // translation key, "yt_err_..."
    std::string message;  // English text
};

// The text without colour escape sequences and without any "ERROR:", trimmed.
std::string strip_ansi(std::string_view text);
// The class of a downloader error text (the first class with a matching marker).
ErrorClass classify_error(std::string_view error);
// Lower ranks win when several attempts failed differently; unknown keys rank last.
int error_priority(std::string_view key);

// One progress report of the downloader, for a download or a post-processing step.
struct DownloaderProgress {
    std::string status;  // "downloading", "finished", or a post-processing status
    std::optional<double> downloaded_bytes;
    std::optional<double> total_bytes;
    std::optional<double> total_bytes_estimate;
    std::string percent_text;  // the downloader's own percentage text
};
// The status line for a progress report; empty when the report shows nothing.
std::string progress_text(const DownloaderProgress& progress);

// The media downloader: the folder "yt-dlp" under the resource root, in a packaged build the
// folder "yt-dlp" beside the executable, then the system search path.
std::optional<std::filesystem::path> find_downloader();
DownloaderTools find_downloader_tools();

// The version text the downloader prints for "--version" (its first line, trimmed). Throws
// DownloaderMissingError for an empty path, MediaError when the downloader does not answer.
std::string downloader_version(const std::filesystem::path& downloader);

// The downloader's command line for one attempt. The address comes last, after "--", so that
// nothing in it can be read as an option.
std::vector<std::string> downloader_arguments(const ImportAttempt& attempt,
                                              const std::filesystem::path& ffmpeg,
                                              std::string_view url);

// Downloads the best usable audio of the video at `url` and returns the file and the title.
// `progress` receives status lines; `cancel` is polled while the downloader runs.
// Errors: InvalidVideoAddressError, DownloaderMissingError, DownloadCancelledError ("YouTube
// import stopped"), YouTubeImportError with the class key.
ImportedAudio download_audio(std::string_view url, const StatusFn& progress = {},
                             const CancelFn& cancel = {});
// The same with the given tools.
ImportedAudio download_audio_with(const DownloaderTools& tools, std::string_view url,
                                  const StatusFn& progress = {}, const CancelFn& cancel = {});

}  // namespace clipwise::media
