#include "core/media/online_import.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/temp_runs.h"
#include "core/base/text.h"
#include "core/media/media_errors.h"
#include "core/media/media_tools.h"

namespace clipwise::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStopMessage = "YouTube import stopped";
constexpr const char* kGenericKey = "yt_err_generic";
constexpr const char* kNoAudioKey = "yt_err_no_audio";
constexpr const char* kGenericMessage =
    "YouTube import failed. Check that the video is public and reachable, or download the audio "
    "manually and import it as a file.";
constexpr std::size_t kDetailCodePoints = 400;

// The downloader prints its progress, the video id and its result behind these tags, as JSON
// that escapes every non-ASCII character, so that no console encoding can garble them.
constexpr std::string_view kTagOpening = "[clipwise:";
constexpr std::string_view kProgressTag = "[clipwise:progress]";
constexpr std::string_view kResultTag = "[clipwise:result]";

// How many lines of the downloader's other output are kept for the error text.
constexpr std::size_t kKeptLines = 200;

struct ClassRule {
    const char* key;
    std::vector<std::string_view> markers;
    const char* message;
};

const std::vector<ClassRule>& class_rules() {
    static const std::vector<ClassRule> rules = {
        {"yt_err_private",
         {"private video", "this video is private"},
         "This video is private or not available to you."},
        {"yt_err_login",
         {"sign in to confirm your age", "age-restricted", "age restricted", "confirm your age"},
         "This video is age-restricted or requires a YouTube login, which the app does not use."},
        {"yt_err_login",
         {"confirm you\u2019re not a bot", "confirm you're not a bot", "sign in to confirm"},
         "YouTube is asking for a login/verification for this video, which the app does not "
         "use."},
        {"yt_err_live",
         {"live event", "is a live", "live stream", "premieres in"},
         "This is a live stream or premiere. Import it after the stream has ended and the normal "
         "video is available."},
        {"yt_err_drm", {"drm"}, "This content is DRM-protected and cannot be imported."},
        {"yt_err_unavailable",
         {"video unavailable", "has been removed", "account associated", "no longer available",
          "not available in your country", "who has blocked it", "copyright"},
         "This video is unavailable (removed, blocked, or region-locked)."},
        {"yt_err_no_audio",
         {"requested format is not available", "no video formats", "no suitable formats",
          "only images are available"},
         "YouTube did not offer a usable audio format for this video."},
        {"yt_err_network",
         {"getaddrinfo", "timed out", "timeout", "unable to connect", "connection reset",
          "connection refused", "network is unreachable", "temporary failure", "ssl",
          "certificate"},
         "A network problem interrupted the YouTube import. Check your internet connection and "
         "try again."},
    };
    return rules;
}

constexpr std::string_view kPriority[] = {
    "yt_err_drm",   "yt_err_private",  "yt_err_unavailable", "yt_err_live",
    "yt_err_login", "yt_err_no_audio", "yt_err_network",     "yt_err_generic",
};

std::string utf8_name(const fs::path& path) {
    return platform::to_qstring(path.filename()).toUtf8().toStdString();
}

std::string mib_text(double bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", bytes / 1048576.0);
    return buffer;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<long>(tail.size()),
                      [](char a, char b) {
                          const auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                      });
}

// The end of the JSON value that starts at `start` (an object, a string or a bare word).
std::size_t json_value_end(std::string_view text, std::size_t start) {
    if (start >= text.size()) {
        return text.size();
    }
    if (text[start] == '{' || text[start] == '"') {
        int depth = 0;
        bool in_string = false;
        for (std::size_t i = start; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    in_string = false;
                    if (depth == 0) {
                        return i + 1;
                    }
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    const std::size_t end = text.find_first_of(" \t[", start);
    return end == std::string_view::npos ? text.size() : end;
}

struct TaggedValue {
    std::string_view tag;
    json::Json value;
};

// Splits one line of output into tagged values and the rest. Post-processing reports arrive
// without line ends, so one line may hold several values followed by ordinary text.
std::vector<TaggedValue> split_tagged(std::string_view line, std::string& rest) {
    std::vector<TaggedValue> values;
    std::size_t position = 0;
    while (position < line.size()) {
        const std::size_t tag_start = line.find(kTagOpening, position);
        const std::size_t tag_end =
            tag_start == std::string_view::npos ? tag_start : line.find(']', tag_start);
        if (tag_end == std::string_view::npos) {
            rest.append(line.substr(position));
            break;
        }
        rest.append(line.substr(position, tag_start - position));
        const std::string_view tag = line.substr(tag_start, tag_end + 1 - tag_start);
        std::size_t value_start = tag_end + 1;
        while (value_start < line.size() && line[value_start] == ' ') {
            ++value_start;
        }
        const std::size_t value_end = json_value_end(line, value_start);
        if (auto value = json::parse(line.substr(value_start, value_end - value_start))) {
            values.push_back({tag, std::move(*value)});
        }
        position = value_end;
    }
    return values;
}

std::optional<double> optional_number(const json::Json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

DownloaderProgress progress_from_json(const json::Json& object) {
    DownloaderProgress progress;
    progress.status = json::get_string(object, "status");
    progress.downloaded_bytes = optional_number(object, "downloaded_bytes");
    progress.total_bytes = optional_number(object, "total_bytes");
    progress.total_bytes_estimate = optional_number(object, "total_bytes_estimate");
    progress.percent_text = json::get_string(object, "_percent_str");
    return progress;
}

// What one run of the downloader said, gathered from its output lines. The lines arrive on
// the runner's collector threads, two at a time at most.
class AttemptOutput {
public:
    AttemptOutput(const std::function<void(const std::string&)>& report, const CancelFn& cancel)
        : report_(report), cancel_(cancel) {}

    void on_line(std::string_view line) {
        std::string rest;
        for (const auto& [tag, value] : split_tagged(line, rest)) {
            if (tag == kProgressTag && value.is_object()) {
                // A stop request ends the run from here at once; the runner's polling is the
                // fallback while the downloader reports nothing.
                if (cancel_requested(cancel_)) {
                    throw DownloadCancelledError(kStopMessage);
                }
                const std::string text = progress_text(progress_from_json(value));
                if (!text.empty()) {
                    report_(text);
                }
            } else if (tag == kResultTag && value.is_object()) {
                std::lock_guard lock(mutex_);
                if (!result_) {
                    result_ = value;
                }
            }
        }
        const std::string trimmed = text::trim(rest);
        if (!trimmed.empty()) {
            std::lock_guard lock(mutex_);
            lines_.push_back(trimmed);
            if (lines_.size() > kKeptLines) {
                lines_.pop_front();
            }
        }
    }

    json::Json result() const {
        std::lock_guard lock(mutex_);
        return result_.value_or(json::Json::object());
    }

    // The downloader's error lines, else its last words, else how it ended.
    std::string error_text(const process::ProcessResult& run) const {
        std::lock_guard lock(mutex_);
        std::string errors;
        for (const auto& line : lines_) {
            if (line.starts_with("ERROR:")) {
                errors += (errors.empty() ? "" : "\n") + line;
            }
        }
        if (!errors.empty()) {
            return errors;
        }
        for (const auto& line : lines_) {
            errors += (errors.empty() ? "" : "\n") + line;
        }
        if (!errors.empty()) {
            return errors;
        }
        if (!run.started) {
            return "The media downloader could not be started: " + run.start_error;
        }
        if (!run.exited) {
            return "The media downloader was ended by signal " + std::to_string(run.signal) + ".";
        }
        return "The media downloader ended with exit code " + std::to_string(run.exit_code) + ".";
    }

private:
    const std::function<void(const std::string&)>& report_;
    const CancelFn& cancel_;
    mutable std::mutex mutex_;
    std::optional<json::Json> result_;
    std::deque<std::string> lines_;
};

// The regular files directly in a folder, by name.
std::vector<fs::path> regular_files(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            names.push_back(it->path().filename());
        }
    }
    return names;
}

bool named_by_video(const std::string& name, const std::string& video_id) {
    return name.starts_with(video_id + ".");
}

// The file a finished run produced: the first ".wav" named by the video id, else the first file
// of that name, by name order; partial downloads do not count.
std::optional<fs::path> produced_file(const fs::path& folder, const std::string& video_id) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& name : regular_files(folder)) {
        const std::string text = utf8_name(name);
        if (named_by_video(text, video_id) && !text.ends_with(".part")) {
            found.emplace_back(text, folder / name);
        }
    }
    std::sort(found.begin(), found.end());
    for (const auto& [name, path] : found) {
        if (ends_with_ignoring_case(name, ".wav")) {
            return path;
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front().second;
}

std::string missing_downloader_message() {
    if (paths::is_packaged_build()) {
        return "The YouTube import component is missing from this installation. Please "
               "reinstall Corvane Clipwise.";
    }
    return "The YouTube import component (yt-dlp) is not installed in this development setup; "
           "scripts/setup installs it.";
}

struct Failure {
    std::string key;
    std::string message;
    std::string error;
};

[[noreturn]] void raise_final_error(const std::vector<Failure>& failures) {
    const Failure* chosen = &failures.front();
    for (const auto& failure : failures) {
        if (error_priority(failure.key) < error_priority(chosen->key)) {
            chosen = &failure;
        }
    }
    const std::string detail = strip_ansi(failures.back().error);
    std::string message = chosen->message;
    if (!detail.empty()) {
        message += "\n\nDetails: " + text::first_code_points(detail, kDetailCodePoints);
    }
    throw YouTubeImportError(message, chosen->key);
}

}  // namespace

const std::vector<std::vector<std::string>>& player_client_sets() {
    static const std::vector<std::vector<std::string>> sets = {
        {}, {"android", "web"}, {"ios"}, {"tv_embedded", "web"}, {"web"}};
    return sets;
}

const std::vector<std::string>& format_choices() {
    static const std::vector<std::string> choices = {"bestaudio/best", ""};
    return choices;
}

std::string strip_ansi(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
                ++end;
            }
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        plain.push_back(text[i]);
    }
    constexpr std::string_view kErrorWord = "ERROR:";
    for (std::size_t found = plain.find(kErrorWord); found != std::string::npos;
         found = plain.find(kErrorWord, found)) {
        plain.erase(found, kErrorWord.size());
    }
    return text::trim(plain);
}

ErrorClass classify_error(std::string_view error) {
    const std::string lowered = text::to_lower(strip_ansi(error));
    for (const auto& rule : class_rules()) {
        for (const auto marker : rule.markers) {
            if (lowered.find(marker) != std::string::npos) {
                return {rule.key, rule.message};
            }
        }
    }
    return {kGenericKey, kGenericMessage};
}

int error_priority(std::string_view key) {
    const auto found = std::find(std::begin(kPriority), std::end(kPriority), key);
    return static_cast<int>(found - std::begin(kPriority));
}

std::string progress_text(const DownloaderProgress& progress) {
    if (progress.status == "downloading") {
        const double done = progress.downloaded_bytes.value_or(0.0);
        double total = progress.total_bytes.value_or(0.0);
        if (total == 0.0) {
            total = progress.total_bytes_estimate.value_or(0.0);
        }
        if (total != 0.0) {
            const auto percent = static_cast<long long>(std::trunc(done / total * 100.0));
            return "Downloading audio " + std::to_string(percent) + "% \u00b7 " + mib_text(done) +
                   "/" + mib_text(total) + " MB";
        }
        return text::trim("Downloading audio " + strip_ansi(progress.percent_text));
    }
    if (progress.status == "finished") {
        return "Download finished, processing audio...";
    }
    return {};
}

std::optional<fs::path> find_downloader() {
    std::vector<fs::path> folders = {paths::resource_root() / "yt-dlp"};
    if (paths::is_packaged_build()) {
        folders.push_back(platform::executable_path().parent_path() / "yt-dlp");
    }
    return locate_tool("yt-dlp", folders, system_search_path());
}

DownloaderTools find_downloader_tools() {
    DownloaderTools tools;
    tools.downloader = find_downloader().value_or(fs::path());
    tools.ffmpeg = find_ffmpeg().value_or(fs::path());
    return tools;
}

std::string downloader_version(const fs::path& downloader) {
    if (downloader.empty()) {
        throw DownloaderMissingError(missing_downloader_message());
    }
    process::ProcessOptions options;
    options.program = downloader;
    options.arguments = {"--ignore-config", "--version"};
    options.timeout = std::chrono::seconds(60);
    options.stdout_limit.max_bytes = 64 * 1024;
    const process::ProcessResult run = process::run_process(options);
    const std::string version = text::trim(run.stdout_text.substr(0, run.stdout_text.find('\n')));
    if (!run.succeeded() || version.empty()) {
        const std::string why = !run.started    ? run.start_error
                                : run.timed_out ? std::string("no answer within 60 seconds")
                                                : text::trim(run.stderr_text);
        throw MediaError("The media downloader (" + paths::to_utf8(downloader) +
                         ") did not report its version: " + why);
    }
    return version;
}

std::vector<std::string> downloader_arguments(const ImportAttempt& attempt, const fs::path& ffmpeg,
                                              std::string_view url) {
    std::vector<std::string> arguments = {
        // Only these options count: no configuration file may add cookies, a login or
        // anything else.
        "--ignore-config",
        "--no-playlist",
        "--quiet",
        "--no-warnings",
        "--no-colors",
        "--retries",
        "5",
        "--fragment-retries",
        "5",
        "--add-headers",
        std::string("User-Agent:") + kBrowserUserAgent,
        // The progress reports and the result, machine-readable.
        "--newline",
        "--progress",
        "--progress-template",
        std::string("download:") + std::string(kProgressTag) +
            " %(progress.{status,downloaded_bytes,total_bytes,total_bytes_estimate,_percent_str})j",
        "--progress-template",
        std::string("postprocess:") + std::string(kProgressTag) + " %(progress.{status})j",
        "--print",
        std::string("after_move:") + std::string(kResultTag) + " %(.{id,title})j",
        // Relative to the working folder, which is the temporary folder: a folder name in the
        // template would be read as template text.
        "--output",
        "%(id)s.%(ext)s",
    };
    if (!ffmpeg.empty()) {
        arguments.insert(
            arguments.end(),
            {"--ffmpeg-location", platform::to_qstring(ffmpeg.parent_path()).toUtf8().toStdString(),
             "--extract-audio", "--audio-format", "wav", "--audio-quality", "0"});
    }
    if (!attempt.format.empty()) {
        arguments.insert(arguments.end(), {"--format", attempt.format});
    }
    if (!attempt.clients.empty()) {
        std::string clients;
        for (const auto& client : attempt.clients) {
            clients += (clients.empty() ? "" : ",") + client;
        }
        arguments.insert(arguments.end(), {"--extractor-args", "youtube:player_client=" + clients});
    }
    arguments.push_back("--");
    arguments.emplace_back(url);
    return arguments;
}

ImportedAudio download_audio(std::string_view url, const StatusFn& progress,
                             const CancelFn& cancel) {
    return download_audio_with(find_downloader_tools(), url, progress, cancel);
}

ImportedAudio download_audio_with(const DownloaderTools& tools, std::string_view url,
                                  const StatusFn& progress, const CancelFn& cancel) {
    if (!text::is_url(url)) {
        throw InvalidVideoAddressError("Please paste a valid http(s) YouTube URL.");
    }
    if (tools.downloader.empty()) {
        throw DownloaderMissingError(missing_downloader_message());
    }
    const std::string address = text::trim(url);
    // Each import downloads into a folder of its own: the downloader would otherwise take the
    // file of another import of a video with the same id for its own finished download, and a
    // stop would remove the partial files of an import running in another window. A failed or
    // stopped import takes its folder, with every partial file, with it.
    temp_runs::RunFolder run_folder = temp_runs::RunFolder::create("import");
    const fs::path& folder = run_folder.path();
    const auto log = logging::get_logger("app.core.online_import");

    // The progress callable is called from the runner's two collector threads as well as from
    // here; it sees one call at a time.
    std::mutex report_mutex;
    const std::function<void(const std::string&)> report = [&](const std::string& text) {
        if (progress) {
            std::lock_guard lock(report_mutex);
            progress(text);
        }
    };

    std::vector<Failure> failures;
    for (const auto& clients : player_client_sets()) {
        for (const auto& format : format_choices()) {
            if (cancel_requested(cancel)) {
                throw DownloadCancelledError(kStopMessage);
            }
            report("Connecting to YouTube (" + (clients.empty() ? "default" : clients.front()) +
                   ")...");

            AttemptOutput output(report, cancel);
            process::ProcessOptions options;
            options.program = tools.downloader;
            options.arguments = downloader_arguments({clients, format}, tools.ffmpeg, address);
            options.working_directory = folder;
            options.cancel = cancel;
            options.poll_interval = std::chrono::milliseconds(100);
            options.stdout_limit = {.max_bytes = 64 * 1024, .keep_tail = true};
            options.stderr_limit = {.max_bytes = 64 * 1024, .keep_tail = true};
            options.on_stdout_line = [&output](const std::string& line) { output.on_line(line); };
            options.on_stderr_line = [&output](const std::string& line) { output.on_line(line); };

            const process::ProcessResult run = process::run_process(options);
            if (run.cancelled) {
                throw DownloadCancelledError(kStopMessage);
            }

            std::string error;
            if (run.succeeded()) {
                const json::Json info = output.result();
                const std::string id = json::get_string(info, "id");
                const std::string video_id = id.empty() ? "youtube" : id;
                std::string title = json::get_string(info, "title");
                if (title.empty()) {
                    title = video_id;
                }
                if (auto file = produced_file(folder, video_id)) {
                    return {*file, title, run_folder.release()};
                }
                error = "The media downloader finished but produced no audio file.";
            } else {
                error = output.error_text(run);
            }

            if (cancel_requested(cancel)) {
                throw DownloadCancelledError(kStopMessage);
            }
            ErrorClass kind = classify_error(error);
            log.warning("Online import attempt (" +
                        (clients.empty() ? std::string("default") : clients.front()) + ", " +
                        (format.empty() ? std::string("default format") : format) +
                        ") failed: " + kind.key);
            failures.push_back({kind.key, std::move(kind.message), error});
            if (failures.back().key != kNoAudioKey) {
                break;
            }
        }
    }
    raise_final_error(failures);
}

}  // namespace clipwise::media
