#include "core/media/audio_extraction.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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
#include "core/speech/wav_reader.h"

namespace clipwise::media {

namespace fs = std::filesystem;

namespace {

// A WAV header alone: ffmpeg wrote the file but no samples.
constexpr std::uintmax_t kEmptyWavBytes = 44;
// How much of ffmpeg's error output the user sees.
constexpr std::size_t kErrorTailCodePoints = 800;
// How much shorter than the recording the extracted audio may be: encoders pad and trim a few
// frames at either end, and a stream's stated length is not exact.
constexpr double kLengthToleranceSeconds = 1.0;
constexpr double kLengthToleranceShare = 0.02;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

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

// What ffmpeg said; when it said nothing, how it ended.
std::string ffmpeg_words(const process::ProcessResult& result) {
    if (!result.started) {
        return "could not start ffmpeg: " + result.start_error;
    }
    if (result.stderr_text.empty() && !result.exited && result.signal != 0) {
        return "ffmpeg was ended by signal " + std::to_string(result.signal);
    }
    return result.stderr_text;
}

std::string incomplete_message(const fs::path& input, const fs::path& output,
                               const std::string& what) {
    return "Could not extract the audio of \"" + path_text(input.filename()) + "\": " + what +
           ". Check that the disk holding " + path_text(output.parent_path().parent_path()) +
           " has free space, then try again.";
}

std::optional<std::string> write_failure(const fs::path& input, const fs::path& output,
                                         const std::string& words) {
    if (const auto reason = ffmpeg_write_failure(words)) {
        return incomplete_message(input, output,
                                  "the extracted audio could not be written " + *reason);
    }
    return std::nullopt;
}

// ffprobe's JSON description of `path` ("-v quiet -print_format json", the `what` arguments,
// the path); absent when ffprobe is missing, fails or says no JSON object.
std::optional<json::Json> probe(const std::vector<std::string>& what, const std::string& path) {
    const auto ffprobe = find_ffprobe();
    if (!ffprobe) {
        return std::nullopt;
    }
    process::ProcessOptions options;
    options.program = *ffprobe;
    options.arguments = {"-v", "quiet", "-print_format", "json"};
    options.arguments.insert(options.arguments.end(), what.begin(), what.end());
    options.arguments.push_back(path);
    const process::ProcessResult result = process::run_process(options);
    auto parsed = result.succeeded() ? json::parse(result.stdout_text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// The "duration" of the object, 0 when it has none.
double duration_of(const json::Json& object) {
    const auto duration = object.find("duration");
    return duration == object.end() ? 0.0 : duration_value(*duration);
}

// The length of the recording's first audio stream, else of the whole file; 0 when unknown.
double probe_audio_duration(const fs::path& path) {
    std::error_code ec;
    // A pipe would give its data to ffprobe instead of ffmpeg, or block.
    if (!fs::is_regular_file(path, ec)) {
        return 0.0;
    }
    const auto parsed = probe({"-show_format", "-show_streams", "-select_streams", "a:0"},
                              path_text(fs::absolute(path)));
    if (!parsed) {
        return 0.0;
    }
    const json::Json streams = json::get_array(*parsed, "streams");
    if (!streams.empty() && streams.front().is_object() && duration_of(streams.front()) > 0.0) {
        return duration_of(streams.front());
    }
    return duration_of(json::get_object(*parsed, "format"));
}

// A WAV file that ffmpeg reported as done but that is not whole: its header disagrees with its
// length (the header is written first and its sizes patched at the end, so a write that failed
// on the way leaves them apart), or it is markedly shorter than the recording.
std::optional<std::string> incomplete_output(const fs::path& input, const fs::path& output,
                                             int sample_rate) {
    speech::WavInfo info;
    try {
        info = speech::inspect_wav(output);
    } catch (const speech::WavFormatError& error) {
        return incomplete_message(
            input, output, std::string("the extracted audio is damaged (") + error.what() + ")");
    }
    // Sizes above 4 GiB do not fit the header's fields; there only the length check applies.
    const bool sizes_fit = info.file_bytes < (std::uint64_t{1} << 32);
    if (sizes_fit && (info.declared_riff_bytes + 8 != info.file_bytes ||
                      info.data_offset + info.declared_data_bytes != info.file_bytes)) {
        return incomplete_message(input, output,
                                  "the extracted audio is incomplete (its header describes " +
                                      std::to_string(info.declared_riff_bytes + 8) +
                                      " bytes, the file holds " + std::to_string(info.file_bytes) +
                                      ")");
    }
    const double expected = probe_audio_duration(input);
    const double bytes_per_second = 2.0 * sample_rate;
    const double extracted = static_cast<double>(info.data_bytes) / bytes_per_second;
    const double tolerance = std::max(kLengthToleranceSeconds, kLengthToleranceShare * expected);
    if (expected > 0.0 && extracted + tolerance < expected) {
        return incomplete_message(input, output,
                                  "the extracted audio lasts " + seconds_text(extracted) +
                                      " s, but the recording lasts " + seconds_text(expected) +
                                      " s");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ffmpeg_write_failure(const std::string& words) {
    for (const char* reason :
         {"No space left on device", "File too large", "Disk quota exceeded"}) {
        if (words.find(reason) != std::string::npos) {
            return std::string("(") + reason + ")";
        }
    }
    if (words.find("Error writing") != std::string::npos ||
        words.find("Error closing file") != std::string::npos) {
        return "completely (ffmpeg: " +
               clipwise::text::trim(clipwise::text::last_code_points(words, 200)) + ")";
    }
    return std::nullopt;
}

std::optional<MediaStreams> probe_streams(const fs::path& path) {
    const auto parsed = probe({"-show_format", "-show_streams"}, path_text(fs::absolute(path)));
    if (!parsed) {
        return std::nullopt;
    }
    MediaStreams streams;
    for (const auto& stream : json::get_array(*parsed, "streams")) {
        if (!stream.is_object()) {
            continue;
        }
        const std::string kind = json::get_string(stream, "codec_type");
        const bool cover =
            json::get_integer(json::get_object(stream, "disposition"), "attached_pic") != 0;
        if (kind == "video" && !cover && !streams.has_video) {
            streams.has_video = true;
            streams.width = static_cast<int>(json::get_integer(stream, "width"));
            streams.height = static_cast<int>(json::get_integer(stream, "height"));
        } else if (kind == "audio") {
            streams.has_audio = true;
        }
    }
    streams.duration = duration_of(json::get_object(*parsed, "format"));
    return streams;
}

double probe_duration(const fs::path& path) {
    const auto parsed = probe({"-show_format"}, path_text(path));
    return parsed ? duration_of(json::get_object(*parsed, "format")) : 0.0;
}

ExtractedAudio extract_audio(const fs::path& input_path, int sample_rate, const CancelFn& cancel) {
    const fs::path ffmpeg = ensure_ffmpeg();
    fs::path name = input_path.stem();
    name += "_16k.wav";
    temp_runs::RunFolder folder = temp_runs::RunFolder::create("extract");
    const fs::path output = folder.path() / name;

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

    // Whatever ends this call early takes the run folder, and so any partial output, with it.
    const process::ProcessResult result = process::run_process(options);
    if (result.cancelled) {
        throw MediaCancelledError("Transcription stopped");
    }
    const auto log = logging::get_logger("app.core.audio_extraction");
    const std::string words = ffmpeg_words(result);
    if (auto failure = write_failure(input_path, output, words)) {
        log.warning("ffmpeg could not write the audio: " + words);
        throw AudioExtractionError(*failure);
    }
    if (!result.succeeded() || file_size_or_zero(output) <= kEmptyWavBytes) {
        log.warning("ffmpeg failed with exit code " + std::to_string(result.exit_code));
        if (const auto plain = plain_extraction_failure(input_path, words)) {
            log.warning("ffmpeg said: " + words);
            throw AudioExtractionError(*plain);
        }
        throw AudioExtractionError("ffmpeg failed to extract audio:\n" +
                                   clipwise::text::last_code_points(words, kErrorTailCodePoints));
    }
    if (auto failure = incomplete_output(input_path, output, sample_rate)) {
        log.warning("ffmpeg reported success, but " + *failure);
        throw AudioExtractionError(*failure);
    }
    // The header was just found whole, so it gives the length without another ffprobe run.
    const speech::WavInfo info = speech::inspect_wav(output);
    const double seconds = static_cast<double>(info.data_bytes) / (2.0 * sample_rate);
    return {output, std::move(folder), seconds};
}

}  // namespace clipwise::media
