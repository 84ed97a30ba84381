#include "core/clips/clip_renderer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/base/file_writing.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/random_id.h"
#include "core/base/temp_runs.h"
#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/clips/clip_errors.h"
#include "core/media/audio_extraction.h"
#include "core/media/media_errors.h"
#include "core/media/media_tools.h"

namespace clipwise::clips {

namespace fs = std::filesystem;

namespace {

// The captions file sits in the run folder that ffmpeg works in, under this fixed name: the
// filter graph then names a plain relative file and no path has to survive its quoting rules.
constexpr const char* kCaptionsName = "captions.ass";
constexpr int kAudioOnlyRate = 30;
constexpr std::size_t kErrorTailCodePoints = 800;
// How much shorter than asked a finished clip may be: the last frame or audio packet.
constexpr double kLengthToleranceSeconds = 0.5;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::max(0.0, seconds));
    return text;
}

std::string ffmpeg_colour(const std::string& hex) {
    return "0x" + (hex.size() == 7 && hex[0] == '#' ? hex.substr(1) : std::string("14181F"));
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The picture chain from the first input's video to [v], for a source with a picture.
std::string picture_graph(const ClipRenderRequest& request) {
    const FrameSize size = frame_size(request.plan.frame);
    const std::string w = std::to_string(size.width);
    const std::string h = std::to_string(size.height);
    const std::string captions = std::string("ass=") + kCaptionsName;
    if (request.fit == FitMode::Crop) {
        return "[0:v]scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w +
               ":" + h + ",setsar=1," + captions + ",format=yuv420p[v]";
    }
    // The blurred copy is made at a quarter of the size: the blur hides the detail anyway, and
    // it costs a sixteenth.
    const std::string qw = std::to_string(size.width / 4);
    const std::string qh = std::to_string(size.height / 4);
    return "[0:v]split=2[bg][fg];[bg]scale=" + qw + ":" + qh +
           ":force_original_aspect_ratio=increase,crop=" + qw + ":" + qh +
           ",boxblur=10:2,scale=" + w + ":" + h + ",setsar=1[back];[fg]scale=" + w + ":" + h +
           ":force_original_aspect_ratio=decrease,setsar=1[front];[back][front]overlay=(W-w)/"
           "2:(H-h)/"
           "2," +
           captions + ",format=yuv420p[v]";
}

// The picture for a recording without one: the colour source (input 1), with the waveform.
std::string audio_only_graph(const ClipRenderRequest& request) {
    const FrameSize size = frame_size(request.plan.frame);
    const std::string captions = std::string("ass=") + kCaptionsName;
    if (request.audio_background == AudioBackground::Title) {
        return "[1:v]" + captions + ",format=yuv420p[v]";
    }
    const std::string wave_colour = ffmpeg_colour(request.plan.style.highlight_colour) + "@0.7";
    return "[0:a]asplit=2[wave][a];[wave]showwaves=s=" + size_text(size.width, size.height / 4) +
           ":mode=cline:rate=" + std::to_string(kAudioOnlyRate) + ":colors=" + wave_colour +
           ",format=rgba[w];[1:v][w]overlay=0:(H-h)/2:shortest=1," + captions +
           ",format=yuv420p[v]";
}

std::string media_name(const fs::path& path) {
    return paths::to_utf8(path.filename());
}

std::string folder_name(const fs::path& path) {
    return paths::to_utf8(path.parent_path());
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The percentage done from ffmpeg's "-progress" lines ("out_time_us=12345678", "progress=end").
class ProgressReader {
public:
    explicit ProgressReader(double duration) : duration_(duration) {}

    void read(const std::string& line) {
        if (line == "progress=end") {
            percent_.store(100);
            return;
        }
        for (const char* key : {"out_time_us=", "out_time_ms="}) {
            if (!line.starts_with(key)) {
                continue;
            }
            const std::string_view value = std::string_view(line).substr(std::string(key).size());
            long long micros = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), micros);
            if (error == std::errc() && micros > 0 && duration_ > 0.0) {
                const double done = static_cast<double>(micros) / 1e6 / duration_;
                const int percent = static_cast<int>(std::clamp(done * 100.0, 0.0, 99.0));
                int seen = percent_.load();
                while (percent > seen && !percent_.compare_exchange_weak(seen, percent)) {
                }
            }
            return;
        }
    }

    int percent() const { return percent_.load(); }

private:
    double duration_;
    std::atomic<int> percent_{0};
};

// The hidden name a clip is written under until it is whole: beside the target, so that the
// rename is one step on one disk.
fs::path temporary_name(const fs::path& output) {
    return output.parent_path() /
           ("." + paths::to_utf8(output.filename()) + "." + random_id::hex_digits(8) + ".part");
}

void check_source(const ClipRenderRequest& request) {
    std::error_code ec;
    if (!fs::is_regular_file(request.media, ec)) {
        throw ClipSourceError("The recording \"" + paths::to_utf8(request.media) +
                              "\" is not there any more, so the clip cannot be made. Open the "
                              "recording again from where it is now.");
    }
}

// Creates the folder and the empty temporary file, so that a folder without write access fails
// at once and says so, instead of after ffmpeg has worked through the clip.
void claim_output(const fs::path& temporary) {
    std::error_code ec;
    fs::create_directories(temporary.parent_path(), ec);
    if (const auto failure = file_writing::write_new_file(temporary, "")) {
        throw ClipWriteError("Cannot save the clip in " + folder_name(temporary) + ": " + *failure +
                             ". Choose a folder you can write to.");
    }
}

}  // namespace

std::vector<std::string> clip_arguments(const ClipRenderRequest& request, const MediaShape& shape,
                                        const fs::path& temporary) {
    const FrameSize size = frame_size(request.plan.frame);
    const double duration = request.plan.range.duration();
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                          "-ss", seconds_text(request.plan.range.start), "-t",
                                          seconds_text(duration),
                                          // Absolute, so that a name such as "concat:a|b" is
                                          // never read as one of ffmpeg's protocols.
                                          "-i", paths::to_utf8(fs::absolute(request.media))};
    std::string graph;
    std::string audio_map = "0:a:0";
    if (shape.has_video) {
        graph = picture_graph(request);
        if (!shape.has_audio) {
            arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
            audio_map = "1:a:0";
        }
    } else {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           "color=c=" + ffmpeg_colour(request.background_colour) +
                                               ":s=" + size_text(size.width, size.height) +
                                               ":r=" + std::to_string(kAudioOnlyRate)});
        graph = audio_only_graph(request);
        if (request.audio_background == AudioBackground::Waveform) {
            audio_map = "[a]";
        }
    }
    arguments.insert(arguments.end(), {"-filter_complex",
                                       graph,
                                       "-map",
                                       "[v]",
                                       "-map",
                                       audio_map,
                                       "-t",
                                       seconds_text(duration),
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "veryfast",
                                       "-crf",
                                       "21",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-c:a",
                                       "aac",
                                       "-b:a",
                                       "160k",
                                       "-ar",
                                       "48000",
                                       "-ac",
                                       "2",
                                       "-movflags",
                                       "+faststart"});
    if (request.threads > 0) {
        arguments.insert(arguments.end(),
                         {"-threads", std::to_string(request.threads), "-filter_complex_threads",
                          std::to_string(request.threads)});
    }
    arguments.insert(arguments.end(),
                     {"-progress", "pipe:1", "-nostats", "-f", "mp4", paths::to_utf8(temporary)});
    return arguments;
}

fs::path render_clip(const ClipRenderRequest& request) {
    const fs::path ffmpeg = media::ensure_ffmpeg();
    check_source(request);
    const fs::path output = fs::absolute(request.output);
    {
        std::error_code ec;
        if (fs::equivalent(output, request.media, ec) && !ec) {
            throw ClipWriteError("Will not write the clip over its own recording \"" +
                                 paths::to_utf8(request.media) + "\". Choose another name.");
        }
    }
    const auto streams = media::probe_streams(request.media);
    if (!streams) {
        throw ClipSourceError("\"" + media_name(request.media) +
                              "\" could not be read as audio or video. It may be damaged or not "
                              "a media file.");
    }
    if (!streams->has_video && !streams->has_audio) {
        throw ClipSourceError("\"" + media_name(request.media) +
                              "\" has neither sound nor picture to make a clip from.");
    }
    const MediaShape shape{streams->has_video, streams->has_audio};

    ClipPlan plan = request.plan;
    // The transcript may run longer than the file (a recording cut after it was transcribed):
    // the clip then ends with the file.
    if (streams->duration > 0.0) {
        if (plan.range.start >= streams->duration) {
            throw ClipRangeError("The clip would start at " +
                                 timecode::format_timestamp(plan.range.start, true) + ", but \"" +
                                 media_name(request.media) + "\" ends at " +
                                 timecode::format_timestamp(streams->duration, true) + ".");
        }
        plan.range.end = std::min(plan.range.end, streams->duration);
    }
    if (shape.has_video) {
        plan.title.clear();
    } else if (plan.title.empty()) {
        plan.title = request.title;
    }
    temp_runs::RunFolder work = temp_runs::RunFolder::create("clip");
    if (const auto failure =
            file_writing::write_new_file(work.path() / kCaptionsName, ass_document(plan))) {
        throw ClipWriteError("Could not prepare the captions in " + paths::to_utf8(work.path()) +
                             ": " + *failure + ".");
    }

    const fs::path temporary = temporary_name(output);
    claim_output(temporary);
    // Every way out of this call but the last rename takes the temporary file with it.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            if (!path.empty()) {
                remove_quietly(path);
            }
        }
    } cleanup{temporary};

    ProgressReader reader(plan.range.duration());
    int reported = -1;
    const auto report = [&](int percent) {
        if (request.progress && percent > reported) {
            reported = percent;
            request.progress("render", percent, 100);
        }
    };
    report(0);

    process::ProcessOptions options;
    options.program = ffmpeg;
    ClipRenderRequest job = request;
    job.plan = plan;
    options.arguments = clip_arguments(job, shape, temporary);
    options.working_directory = work.path();
    options.stdout_limit = {.max_bytes = 64 * 1024, .keep_tail = true};
    options.stderr_limit = {.max_bytes = 64 * 1024, .keep_tail = true};
    options.on_stdout_line = [&reader](const std::string& line) { reader.read(line); };
    // The stop flag is polled on this thread, so progress is reported from here too.
    options.cancel = [&] {
        report(reader.percent());
        return request.cancel && request.cancel();
    };
    options.poll_interval = std::chrono::milliseconds(100);

    const process::ProcessResult result = process::run_process(options);
    if (result.cancelled) {
        throw ClipCancelledError("Rendering the clip stopped.");
    }
    const auto log = logging::get_logger("app.core.clips");
    const std::string words =
        result.started ? result.stderr_text : "could not start ffmpeg: " + result.start_error;
    if (const auto reason = media::ffmpeg_write_failure(words)) {
        log.warning("ffmpeg could not write the clip: " + words);
        throw ClipWriteError("The clip could not be written to " + folder_name(output) + " " +
                             *reason + ". Free some space on that disk, then try again.");
    }
    if (!result.succeeded()) {
        // A recording taken away while ffmpeg read it is the likeliest cause; say that.
        check_source(request);
        log.warning("ffmpeg failed with exit code " + std::to_string(result.exit_code) + ": " +
                    words);
        throw ClipRenderError("ffmpeg could not render the clip:\n" +
                              text::last_code_points(words, kErrorTailCodePoints));
    }
    // A clip cut short (a disk that filled up without ffmpeg saying so, a recording that
    // shrank under it) is not handed out as finished.
    const auto written = media::probe_streams(temporary);
    if (!written || !written->has_video ||
        written->duration + kLengthToleranceSeconds < plan.range.duration()) {
        // A recording that went away or shrank while ffmpeg read it (a drive unplugged, a file
        // still being copied) explains a short clip better than the disk does.
        const auto source_now = media::probe_streams(request.media);
        if (!source_now || (source_now->duration > 0.0 &&
                            source_now->duration + kLengthToleranceSeconds < plan.range.end)) {
            check_source(request);
            throw ClipSourceError("The recording \"" + paths::to_utf8(request.media) +
                                  "\" changed or became unreadable while the clip was made. "
                                  "Check that it is complete and reachable, then try again.");
        }
        throw ClipWriteError("The clip written to " + folder_name(output) +
                             " is incomplete. Check that the disk has free space, then try "
                             "again.");
    }
    if (!platform::sync_file(temporary)) {
        throw ClipWriteError("The clip could not be saved to disk in " + folder_name(output) +
                             ". Check that the disk has free space, then try again.");
    }
    if (const auto failure = file_writing::replace_file(temporary, output)) {
        throw ClipWriteError("Could not save the clip as " + paths::to_utf8(output) + ": " +
                             *failure + ".");
    }
    cleanup.path.clear();
    platform::sync_directory(output.parent_path());
    report(100);
    return output;
}

}  // namespace clipwise::clips
