#include "core/media/audio_extraction.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/text.h"
#include "core/media/media_errors.h"
#include "core/media/media_tools.h"

namespace clipwise::media {

namespace fs = std::filesystem;

namespace {

// A WAV header alone: ffmpeg wrote the file but no samples.
constexpr std::uintmax_t kEmptyWavBytes = 44;
// How much of ffmpeg's error output the user sees.
constexpr std::size_t kErrorTailCodePoints = 800;

std::string path_text(const fs::path& path) {
    return platform::to_qstring(path).toUtf8().toStdString();
}

// ffprobe writes the duration as text ("12.345000"); a number is accepted as well.
double duration_value(const json::Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? number : 0.0;
    }
    if (!value.is_string()) {
        return 0.0;
    }
    const std::string text = clipwise::text::trim(value.get<std::string>());
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        return 0.0;
    }
    return number;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The two failures a user meets most, said in plain words instead of ffmpeg's: a recording
// without sound and a file that is not media at all.
std::optional<std::string> plain_extraction_failure(const fs::path& input,
                                                    const std::string& words) {
    const std::string name = path_text(input.filename());
    if (words.find("does not contain any stream") != std::string::npos ||
        words.find("matches no streams") != std::string::npos) {
        return "\"" + name + "\" has no audio track, so there is nothing to transcribe.";
    }
    if (words.find("Invalid data found when processing input") != std::string::npos ||
        words.find("moov atom not found") != std::string::npos) {
        return "\"" + name +
               "\" could not be read as audio or video. It may be damaged or not a media file.";
    }
    return std::nullopt;
}

}  // namespace

double probe_duration(const fs::path& path) {
    const auto ffprobe = find_ffprobe();
    if (!ffprobe) {
        return 0.0;
    }
    process::ProcessOptions options;
    options.program = *ffprobe;
    options.arguments = {"-v", "quiet", "-print_format", "json", "-show_format", path_text(path)};
    const process::ProcessResult result = process::run_process(options);
    if (!result.succeeded()) {
        return 0.0;
    }
    const auto parsed = json::parse(result.stdout_text);
    if (!parsed || !parsed->is_object()) {
        return 0.0;
    }
    const json::Json format = json::get_object(*parsed, "format");
    const auto duration = format.find("duration");
    return duration == format.end() ? 0.0 : duration_value(*duration);
}

fs::path extract_audio(const fs::path& input_path, int sample_rate, const CancelFn& cancel) {
    const fs::path ffmpeg = ensure_ffmpeg();
    fs::path name = input_path.stem();
    name += "_16k.wav";
    const fs::path output = paths::sub_user_dir("temp") / name;

    process::ProcessOptions options;
    options.program = ffmpeg;
    // An absolute input path keeps ffmpeg from reading a relative name such as "pipe:1" or
    // "concat:a|b" as one of its protocols.
    options.arguments = {"-nostdin",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-i",
                         path_text(fs::absolute(input_path)),
                         "-vn",
                         "-ac",
                         "1",
                         "-ar",
                         std::to_string(sample_rate),
                         "-acodec",
                         "pcm_s16le",
                         path_text(output)};
    options.cancel = cancel;
    options.poll_interval = std::chrono::milliseconds(100);
    options.terminate_grace = std::chrono::milliseconds(3000);
    options.stdout_limit = {.max_bytes = 0};
    options.stderr_limit = {.max_bytes = 64 * 1024, .keep_tail = true};

    const process::ProcessResult result = process::run_process(options);
    if (result.cancelled) {
        remove_quietly(output);
        throw MediaCancelledError("Transcription stopped");
    }
    if (!result.succeeded() || file_size_or_zero(output) <= kEmptyWavBytes) {
        remove_quietly(output);
        const std::string words =
            result.started ? result.stderr_text : "could not start ffmpeg: " + result.start_error;
        logging::get_logger("app.core.audio_extraction")
            .warning("ffmpeg failed with exit code " + std::to_string(result.exit_code));
        if (const auto plain = plain_extraction_failure(input_path, words)) {
            logging::get_logger("app.core.audio_extraction").warning("ffmpeg said: " + words);
            throw AudioExtractionError(*plain);
        }
        throw AudioExtractionError("ffmpeg failed to extract audio:\n" +
                                   clipwise::text::last_code_points(words, kErrorTailCodePoints));
    }
    return output;
}

}  // namespace clipwise::media
