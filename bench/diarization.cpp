// Advanced diarization through the isolated child: how fast a recording is diarized (the real
// sherpa-onnx on the generated test models, so the figure is the child's own cost: start-up,
// library load, layout check, reading and the pipeline, not the real networks' arithmetic), and
// how long a stop request takes from the request to the caller getting DiarizationCancelled, with
// the child running and with the child blocked. Prints figures; never fails on a time.
//
// Usage: bench_diarization [copies of the two-voice recording, default 20]

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process_runner.h"
#include "core/speech/diarization.h"
#include "core/speech/wav_reader.h"
#include "test_support/diarization_fixtures.h"
#include "test_support/temp_dir.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double audio_seconds(const std::filesystem::path& wav) {
    const auto info = speech::inspect_wav(wav);
    return static_cast<double>(info.data_bytes / 2) / info.sample_rate;
}

// Seconds from the stop request to the cancellation reaching the caller.
double stop_latency(const std::filesystem::path& audio,
                    const speech::AdvancedDiarizationOptions& options,
                    std::chrono::milliseconds run_before_stop) {
    std::atomic<bool> stop{false};
    std::atomic<Clock::time_point> asked{};
    auto run = std::async(std::launch::async, [&] {
        try {
            speech::run_advanced_diarization(
                audio, 2, [&] { return stop.load(); }, options);
        } catch (const speech::DiarizationCancelled&) {
            return seconds_since(asked.load());
        } catch (const std::exception& error) {
            std::printf("  unexpected: %s\n", error.what());
        }
        return -1.0;
    });
    std::this_thread::sleep_for(run_before_stop);
    asked = Clock::now();
    stop = true;
    return run.get();
}

}  // namespace

int main(int argc, char** argv) {
    const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    test_support::TempDir dir;
    speech::AdvancedDiarizationOptions options;
    options.program = CLIPWISE_BENCH_PROGRAM;
    options.model_dir = dir.path() / "models";
    test_support::make_test_model_folder(options.model_dir, CLIPWISE_BENCH_DIARIZATION_MODELS);

    const auto once = dir.path() / "two-voices.wav";
    test_support::make_two_voice_recording(once);
    std::vector<std::string> concat;
    for (int i = 0; i < copies; ++i) {
        concat.push_back(once.string());
    }
    const auto long_audio = dir.path() / "long.wav";
    concat.push_back(long_audio.string());
    process::ProcessOptions sox;
    sox.program = "/usr/bin/sox";
    sox.arguments = concat;
    process::run_process(sox);

    std::printf("advanced diarization through the child process\n");
    for (const auto& audio : {once, long_audio}) {
        const double length = audio_seconds(audio);
        const auto start = Clock::now();
        const auto turns = speech::run_advanced_diarization(audio, 2, {}, options);
        const double took = seconds_since(start);
        std::printf("  %8.1f s of audio: %6.2f s, %zu turns, %.0fx real time\n", length, took,
                    turns.size(), length / took);
    }

    const auto fifo = dir.path() / "blocked.wav";
    ::mkfifo(fifo.c_str(), 0600);
    std::vector<double> running;
    std::vector<double> blocked;
    for (int i = 0; i < 5; ++i) {
        running.push_back(stop_latency(long_audio, options, std::chrono::milliseconds(300)));
        blocked.push_back(stop_latency(fifo, options, std::chrono::milliseconds(300)));
    }
    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("  stop with the child %s: median %.3f s, worst %.3f s (poll interval 0.1 s)\n",
                    what, values[values.size() / 2], values.back());
    };
    std::printf("stop request to DiarizationCancelled, 5 runs each\n");
    report("diarizing", running);
    report("blocked reading its input", blocked);
    return 0;
}
