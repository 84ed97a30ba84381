// Clip rendering figures: a 60-second 9:16 clip with word-timed captions cut from a 1080p
// recording, on all the cores this process may use and pinned to two cores (as `taskset -c 0,1`
// pins it; ffmpeg inherits the pinning and sizes its threads to it). Prints the wall time and
// the real-time factor (wall time / clip length: 1.0 or less renders at least as fast as the
// clip plays) with the machine's load average, since the machine is shared.
//
// bench_clip_render [--fit crop|blur|both] [--cores all|2|both] [--runs N]

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/base/process_runner.h"
#include "core/clips/clip_renderer.h"
#include "core/media/media_tools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace clipwise;

namespace {

constexpr double kSourceSeconds = 75.0;
constexpr double kClipStart = 5.0;
constexpr double kClipSeconds = 60.0;

// A 1920x1080 test pattern at 30 frames a second with a tone, made once into the build's
// benchmark cache.
fs::path source(const fs::path& ffmpeg) {
    const fs::path cache = fs::path(CLIPWISE_BENCH_BINARY_DIR) / "bench-cache";
    const fs::path path = cache / "clip-source-1080p.mp4";
    if (fs::exists(path)) {
        return path;
    }
    fs::create_directories(cache);
    process::ProcessOptions options;
    options.program = ffmpeg;
    options.arguments = {"-nostdin",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=1920x1080:rate=30",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=330:sample_rate=48000",
                         "-t",
                         std::to_string(kSourceSeconds),
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-crf",
                         "23",
                         "-pix_fmt",
                         "yuv420p",
                         "-c:a",
                         "aac",
                         path.string() + ".part.mp4"};
    if (!process::run_process(options).succeeded()) {
        return {};
    }
    fs::rename(path.string() + ".part.mp4", path);
    return path;
}

// Speech-like timings: a word every 0.4 s, a sentence of eight words, then a 1.2 s pause.
Transcript talk() {
    Transcript transcript;
    transcript.meta.duration = kSourceSeconds;
    double t = 0.3;
    int n = 0;
    while (t < kSourceSeconds - 3.0) {
        std::vector<Word> words;
        std::string text;
        const double start = t;
        for (int i = 0; i < 8; ++i, ++n) {
            const std::string word = " word" + std::to_string(n) + (i == 7 ? "." : "");
            words.push_back({word, t, t + 0.35});
            text += word;
            t += 0.4;
        }
        transcript.segments.push_back(Segment(start, t, text, "Speaker 1", words));
        t += 1.2;
    }
    return transcript;
}

bool pin_to_two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The processors a child started now may run on, as the child itself sees them (nproc reads its
// own affinity), to show that the pinning reaches ffmpeg.
std::string cores_seen_by_children() {
    process::ProcessOptions options;
    options.program = "/usr/bin/nproc";
    const auto result = process::run_process(options);
    return result.succeeded() ? result.stdout_text.substr(0, result.stdout_text.find('\n'))
                              : "unknown";
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_clip_render [--fit crop|blur|both] [--cores all|2|both] "
                 "[--runs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fit_choice = "both";
    std::string cores_choice = "both";
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--fit" && i + 1 < argc) {
            fit_choice = argv[++i];
        } else if (argument == "--cores" && i + 1 < argc) {
            cores_choice = argv[++i];
        } else if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            return usage();
        }
    }
    const fs::path work = fs::temp_directory_path() / "clipwise-bench-clips";
    fs::remove_all(work);
    fs::create_directories(work);
    ::setenv("CLIPWISE_USER_DATA_DIR", (work / "user_data").c_str(), 1);
    const auto ffmpeg = media::find_ffmpeg();
    if (!ffmpeg) {
        std::printf("ffmpeg not found; nothing measured\n");
        return 0;
    }
    const fs::path media = source(*ffmpeg);
    if (media.empty()) {
        std::printf("could not build the 1080p source; nothing measured\n");
        return 1;
    }
    const Transcript transcript = talk();
    std::printf(
        "a %.0f s 9:16 clip (1080x1920, H.264 veryfast + AAC, word-timed captions) of a "
        "1920x1080 30 fps recording\nload average at start: %s\n",
        kClipSeconds, bench::load_average().c_str());

    std::vector<std::pair<std::string, bool>> core_settings;  // label, pinned
    if (cores_choice == "all" || cores_choice == "both") {
        core_settings.emplace_back("all cores (" + std::to_string(usable_cores()) + ")", false);
    }
    if (cores_choice == "2" || cores_choice == "both") {
        core_settings.emplace_back("2 cores (pinned to cores 0,1 as taskset -c 0,1)", true);
    }
    std::vector<clips::FitMode> fits;
    if (fit_choice == "crop" || fit_choice == "both") {
        fits.push_back(clips::FitMode::Crop);
    }
    if (fit_choice == "blur" || fit_choice == "both") {
        fits.push_back(clips::FitMode::Blur);
    }
    for (const auto& [label, pinned] : core_settings) {
        if (pinned && !pin_to_two_cores()) {
            std::printf("could not pin to cores 0 and 1; skipped\n");
            continue;
        }
        std::printf("%s: a child process sees %s processors\n", label.c_str(),
                    cores_seen_by_children().c_str());
        for (const auto fit : fits) {
            std::vector<double> walls;
            for (int run = 0; run < runs; ++run) {
                clips::ClipRenderRequest request;
                request.media = media;
                request.output = work / "clip.mp4";
                request.fit = fit;
                request.plan = clips::plan_clip(transcript, kClipStart, kClipStart + kClipSeconds,
                                                clips::ClipFrame::Vertical, clips::ClipStyle{});
                const auto start = Clock::now();
                clips::render_clip(request);
                walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
            const double wall = bench::median(walls);
            std::printf("%-48s %-5s %7.2f s  real-time factor %.3f  (median of %d; load %s)\n",
                        label.c_str(), fit == clips::FitMode::Crop ? "crop" : "blur", wall,
                        wall / kClipSeconds, runs, bench::load_average().c_str());
            std::fflush(stdout);
        }
    }
    fs::remove_all(work);
    return 0;
}
