// Audio extraction figures: how fast a longer recording becomes mono 16 kHz PCM through
// extract_audio, against the same ffmpeg command started by a shell, and how long a stop request
// takes to end the extraction.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process_runner.h"
#include "core/media/audio_extraction.h"
#include "core/media/media_errors.h"
#include "core/media/media_tools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its values as a copy, so sorting leaves the caller's list in run order. The list must not
// be empty. With an even count it picks the upper of the two middle values: 10 values give index
// 5, the sixth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A stereo 48 kHz AAC recording of the given length (a tone over pink noise).
bool make_recording(const fs::path& ffmpeg, const fs::path& path, int seconds) {
    clipwise::process::ProcessOptions options;
    options.program = ffmpeg;
    // Both lavfi sources run without end, so -t is what sets the length. The pan filter writes the
    // mixed channel c0 to left and right, which makes the file stereo although the tone is mono.
    options.arguments = {"-nostdin",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=220:sample_rate=48000",
                         "-f",
                         "lavfi",
                         "-i",
                         "anoisesrc=color=pink:sample_rate=48000:amplitude=0.1",
                         "-filter_complex",
                         "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=c0",
                         "-t",
                         std::to_string(seconds),
                         "-c:a",
                         "aac",
                         "-b:a",
                         "96k",
                         path.string()};
    return clipwise::process::run_process(options).succeeded();
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / "clipwise-bench-media";
    // Clears what an interrupted run may have left, so each benchmark starts from an empty folder.
    fs::remove_all(work);
    fs::create_directories(work);
    ::setenv("CLIPWISE_USER_DATA_DIR", (work / "user_data").c_str(), 1);

    const auto ffmpeg = clipwise::media::find_ffmpeg();
    if (!ffmpeg) {
        std::printf("ffmpeg not found; nothing measured\n");
        return 0;
    }
    constexpr int kRecordingSeconds = 600;
    const fs::path input = work / "recording.m4a";
    if (!make_recording(*ffmpeg, input, kRecordingSeconds)) {
        std::printf("could not build the test recording; nothing measured\n");
        return 0;
    }

    constexpr int kRuns = 3;
    std::vector<double> ours;
    std::vector<double> shell;
    const fs::path shell_output = work / "shell_16k.wav";
    // The quotes keep a path with spaces as one argument. The output name stays the same across
    // runs, so -y is needed: without it, and with -nostdin, ffmpeg would refuse to overwrite the
    // file from the first run.
    const std::string command =
        "'" + ffmpeg->string() + "' -nostdin -hide_banner -loglevel error -y -i '" +
        input.string() + "' -vn -ac 1 -ar 16000 -acodec pcm_s16le '" + shell_output.string() + "'";
    // The two sides alternate within each run, so a slow change in machine load affects both
    // medians alike.
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        clipwise::media::extract_audio(input);
        ours.push_back(seconds_since(start));
        start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::printf("the shell peer failed\n");
            return 0;
        }
        shell.push_back(seconds_since(start));
    }
    std::printf("extraction of %d s of stereo 48 kHz AAC to mono 16 kHz PCM (median of %d)\n",
                kRecordingSeconds, kRuns);
    // Speed is audio length over wall time: a median of 1.5 s for 600 s of audio prints as 400x.
    std::printf("  extract_audio:        %.3f s  (%.0fx real time)\n", median(ours),
                kRecordingSeconds / median(ours));
    std::printf("  ffmpeg from a shell:  %.3f s  (%.0fx real time)\n", median(shell),
                kRecordingSeconds / median(shell));
    // Below 1 means extract_audio took less time than the shell command; 1.2 means it took 20%
    // longer.
    std::printf("  ratio extract_audio / shell: %.3f\n", median(ours) / median(shell));

    // Stop latency: a stop request 200 ms into the extraction, timed until the error arrives.
    constexpr int kStops = 10;
    std::vector<double> latencies;
    int finished_first = 0;
    for (int run = 0; run < kStops; ++run) {
        // Shared with the requester thread by reference, as is stopped_at, so the thread has to be
        // joined before either goes out of scope at the end of the pass.
        std::atomic<bool> stop{false};
        Clock::time_point stopped_at;
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Set before the flag: the atomic store then publishes it, so a thread that has seen
            // stop as true can read stopped_at without a data race.
            stopped_at = Clock::now();
            stop = true;
        });
        try {
            clipwise::media::extract_audio(input, 16000, [&] { return stop.load(); });
            // No cancellation was raised, so this pass yields no latency sample. The join still
            // waits for the requester, which may be asleep.
            ++finished_first;
            requester.join();
        } catch (const clipwise::media::MediaCancelledError&) {
            // Read before the join, so that waiting for the thread doesn't count as latency.
            const double latency = seconds_since(stopped_at);
            requester.join();
            latencies.push_back(latency);
        }
    }
    // Guards the branch below, where median and the dereferenced min and max need at least one
    // sample.
    if (latencies.empty()) {
        std::printf("stop latency: every extraction finished before the stop request\n");
    } else {
        std::printf("stop latency over %zu stops (request to error, polling every 0.1 s)\n",
                    latencies.size());
        std::printf("  min %.0f ms, median %.0f ms, max %.0f ms\n",
                    1000 * *std::min_element(latencies.begin(), latencies.end()),
                    1000 * median(latencies),
                    1000 * *std::max_element(latencies.begin(), latencies.end()));
    }
    if (finished_first > 0) {
        std::printf("  (%d extractions ended before their stop request)\n", finished_first);
    }
    fs::remove_all(work);
    return 0;
}
