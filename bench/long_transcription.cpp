// Long recordings: a 10-minute and a 60-minute talk (espeak-ng prose paragraphs with 2.5 s
// pauses, encoded to AAC in an .m4a file and decoded back to a 16 kHz WAV, as a real recording
// reaches the engine) through our engine with its default batch size and with batch size 1
// (one window after another), and through the faster-whisper Python package, sequential
// (WhisperModel.transcribe) and batched (BatchedInferencePipeline, batch size 8), the batched
// one also with word timings, as our engine times words by default. All use the
// same tiny.en model folder, int8 on the CPU, beam size 5, the voice-activity filter and the same
// thread count. Each run is a fresh process, so peak memory is its own. Prints per engine wall
// time, real-time factor, time to the first segment, word error rate, peak resident memory,
// segment count and median segment length, then the ratios against the peers and the load
// average before and after. A third run transcribes a 3-hour file (the 60-minute talk three
// times) with our engine only and prints its peak memory against the 10-minute talk's.
//
// The generated audio is kept under the build folder (bench-cache/), keyed by a hash of the
// texts (bench/support/spoken_talk.h), so a second run starts at once. The peer is installed on
// first use by scripts/bench-peers.
//
// Usage: bench_long_transcription [--only 10|60|180] [--skip-peers] [--batch-size N]
//   --batch-size sets our batched run's batch size (default: the engine's); the peer stays at 8.
//   CLIPWISE_BENCH_WORD_TIMINGS=0 runs our engine without word timings (it still times the
//   words when it decodes in batches, since they make its segments; it only drops them).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "core/base/process_runner.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_engine.h"
#include "spoken_talk.h"
#include "test_support/speech_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace clipwise;
using Clock = std::chrono::steady_clock;
using bench::make_talk;
using bench::median;
using bench::Talk;

const fs::path kModelDir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
const fs::path kSourceDir = CLIPWISE_BENCH_SOURCE_DIR;

constexpr int kPeerBatchSize = 8;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One thread per core unless CLIPWISE_BENCH_THREADS says otherwise (for every engine).
unsigned threads() {
    if (const char* value = std::getenv("CLIPWISE_BENCH_THREADS"); value && std::atoi(value) > 0) {
        return static_cast<unsigned>(std::atoi(value));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Three hours for the memory run: the 60-minute talk's WAV three times over.
Talk make_three_hours(const fs::path& cache, const Talk& hour) {
    Talk talk;
    talk.name = "180";
    talk.wav = cache / "talk-180.wav";
    if (!fs::exists(talk.wav)) {
        const fs::path part = talk.wav.string() + ".part.wav";
        bench::run_tool(bench::sox(),
                        {hour.wav.string(), hour.wav.string(), hour.wav.string(), part.string()});
        fs::rename(part, talk.wav);
    }
    talk.reference = hour.reference + hour.reference + hour.reference;
    talk.paragraphs = 3 * hour.paragraphs;
    talk.seconds = bench::wav_seconds(talk.wav);
    return talk;
}

// ---------------------------------------------------------------------------------------------
// The runs.

// Child mode: one run of our engine; prints "key value" lines and the text last.
int run_ours(const fs::path& wav, int batch_size) {
    const auto start = Clock::now();
    speech::WhisperLoadOptions load;
    load.model_dir = kModelDir;
    load.device = "cpu";
    load.compute_type = "int8";
    load.cpu_threads = static_cast<int>(threads());
    load.vad_weights = speech::default_voice_activity_weights();
    const auto engine = speech::load_whisper_engine(load);
    const double load_s = seconds_since(start);
    speech::WhisperTranscribeOptions options;
    options.beam_size = 5;
    options.vad_filter = true;
    if (batch_size > 0) {
        options.batch_size = batch_size;
    }
    // CLIPWISE_BENCH_WORD_TIMINGS=0: segments without their words.
    if (const char* words = std::getenv("CLIPWISE_BENCH_WORD_TIMINGS"); words && words[0] == '0') {
        options.word_timestamps = false;
    }
    const auto stream = engine->transcribe(wav, options);
    double first_s = -1;
    std::string text;
    std::vector<double> lengths;
    while (const auto segment = stream->next()) {
        if (first_s < 0) {
            first_s = seconds_since(start);
        }
        text += segment->text + " ";
        lengths.push_back(segment->end - segment->start);
    }
    const double wall_s = seconds_since(start);
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::printf(
        "batch %d\nload_s %.3f\nfirst_s %.3f\nwall_s %.3f\nrss_kib %ld\nvad %d\nsegments %zu\n"
        "median_len_s %.3f\ntext %s\n",
        options.batch_size, load_s, first_s, wall_s, peak_rss_kib(),
        stream->info().vad_applied ? 1 : 0, lengths.size(), median(lengths), text.c_str());
    return 0;
}

const char* kPeerScript = R"(
import resource, statistics, sys, time
start = time.perf_counter()
from faster_whisper import BatchedInferencePipeline, WhisperModel
imported = time.perf_counter()
model_dir, wav, threads, mode, batch = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=threads)
load = time.perf_counter() - imported
if mode.startswith("batched"):
    segments, info = BatchedInferencePipeline(model=model).transcribe(
        wav, beam_size=5, vad_filter=True, batch_size=batch,
        word_timestamps=mode == "batched-words")
else:
    segments, info = model.transcribe(wav, beam_size=5, vad_filter=True)
first = -1.0
texts = []
lengths = []
for segment in segments:
    if first < 0:
        first = time.perf_counter() - imported
    texts.append(segment.text)
    lengths.append(segment.end - segment.start)
wall = time.perf_counter() - imported
print("batch %d" % (batch if mode.startswith("batched") else 1))
print("import_s %.3f" % (imported - start))
print("load_s %.3f" % load)
print("first_s %.3f" % first)
print("wall_s %.3f" % wall)
print("rss_kib %d" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
print("vad 1")
print("segments %d" % len(lengths))
print("median_len_s %.3f" % (statistics.median_high(lengths) if lengths else 0.0))
print("text " + " ".join(texts).replace("\n", " ").replace("\r", " "))
)";

struct Run {
    std::string label;
    double wall_s = 0;  // model load + transcription, inside the process
    double first_s = 0;
    double load_s = 0;
    long rss_kib = 0;
    bool vad = false;
    double wer = 1;
    long segments = 0;
    double median_len_s = 0;
};

std::optional<Run> run_child(const std::string& label, const std::string& program,
                             const std::vector<std::string>& args, const Talk& talk) {
    std::printf("  running %s ...\n", label.c_str());
    std::fflush(stdout);
    process::ProcessOptions options;
    options.program = program;
    options.arguments = args;
    options.stdout_limit.max_bytes = 64 * 1024 * 1024;
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        std::printf("  %s failed: %s %s\n", label.c_str(), result.start_error.c_str(),
                    result.stderr_text.c_str());
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(result.stdout_text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            values[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    Run run;
    run.label = label;
    run.wall_s = std::atof(values["wall_s"].c_str());
    run.first_s = std::atof(values["first_s"].c_str());
    run.load_s = std::atof(values["load_s"].c_str());
    run.rss_kib = std::atol(values["rss_kib"].c_str());
    run.vad = values["vad"] == "1";
    run.segments = std::atol(values["segments"].c_str());
    run.median_len_s = std::atof(values["median_len_s"].c_str());
    run.wer = test_support::word_error_rate(talk.reference, values["text"]);
    return run;
}

struct Settings {
    std::optional<int> only;
    bool skip_peers = false;
    int batch_size = 0;  // 0: the engine's default
};

std::string ours_label(int batch_size) {
    return "ours (batch " +
           std::to_string(batch_size > 0 ? batch_size
                                         : speech::WhisperTranscribeOptions{}.batch_size) +
           ")";
}

std::optional<Run> run_ours_child(const std::string& self, const Talk& talk, int batch_size) {
    return run_child(ours_label(batch_size), self,
                     {"--ours", talk.wav.string(), std::to_string(batch_size)}, talk);
}

void print_run(const Run& run, double audio_s) {
    std::printf("%-34s %8.1f %7.4f %8.2f %6.1f %10.1f %8ld %8.2f%s\n", run.label.c_str(),
                run.wall_s, run.wall_s / audio_s, run.first_s, 100 * run.wer, run.rss_kib / 1024.0,
                run.segments, run.median_len_s,
                run.vad ? "" : "  (voice-activity filter NOT applied)");
}

// The engines on one talk; returns our batched run (for the memory comparison).
std::optional<Run> compare_on(const Talk& talk, const std::string& self,
                              const std::optional<std::string>& python, const Settings& settings) {
    std::printf("\n%s-minute talk: %.1f s of audio, %zu paragraphs, %zu words, %s\n",
                talk.name.c_str(), talk.seconds, talk.paragraphs,
                test_support::normalized_words(talk.reference).size(), talk.wav.string().c_str());
    std::fflush(stdout);
    const auto ours = run_ours_child(self, talk, settings.batch_size);
    const auto ours_sequential = run_ours_child(self, talk, 1);
    std::optional<Run> peer_sequential, peer_batched, peer_batched_words;
    if (python) {
        const auto peer = [&](const char* mode, const std::string& label) {
            return run_child(label, *python,
                             {"-c", kPeerScript, kModelDir.string(), talk.wav.string(),
                              std::to_string(threads()), mode, std::to_string(kPeerBatchSize)},
                             talk);
        };
        peer_sequential = peer("sequential", "faster-whisper sequential");
        const std::string batched = "faster-whisper batched (" + std::to_string(kPeerBatchSize);
        peer_batched = peer("batched", batched + ")");
        // Our engine times the words by default; so can the peer, at a cost.
        peer_batched_words = peer("batched-words", batched + ", words)");
    }
    std::printf("%-34s %8s %7s %8s %6s %10s %8s %8s\n", "engine", "wall s", "RTF", "first s",
                "WER %", "peak MiB", "segments", "median s");
    const std::optional<Run>* runs[] = {&ours, &ours_sequential, &peer_sequential, &peer_batched,
                                        &peer_batched_words};
    for (const auto* run : runs) {
        if (*run) {
            print_run(**run, talk.seconds);
        }
    }
    if (ours && peer_batched) {
        std::printf("ours / batched peer, wall: %.2f\n", ours->wall_s / peer_batched->wall_s);
        std::printf("ours / batched peer, peak memory: %.2f\n",
                    static_cast<double>(ours->rss_kib) / peer_batched->rss_kib);
    }
    if (ours && peer_batched_words) {
        std::printf("ours / batched peer with word timings, wall: %.2f\n",
                    ours->wall_s / peer_batched_words->wall_s);
    }
    if (ours && peer_sequential) {
        std::printf("first segment, ours vs sequential peer: %.2f s vs %.2f s (ratio %.2f)\n",
                    ours->first_s, peer_sequential->first_s,
                    ours->first_s / peer_sequential->first_s);
        std::printf("WER, ours minus sequential peer: %+.1f points\n",
                    100 * (ours->wer - peer_sequential->wer));
    }
    if (ours && ours_sequential) {
        std::printf("ours batched / ours sequential, wall: %.2f\n",
                    ours->wall_s / ours_sequential->wall_s);
    }
    return ours;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_long_transcription [--only 10|60|180] [--skip-peers] "
                 "[--batch-size N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--ours") {
        try {
            return run_ours(argv[2], std::atoi(argv[3]));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--skip-peers") {
            settings.skip_peers = true;
        } else if (argument == "--only" && i + 1 < argc) {
            settings.only = std::atoi(argv[++i]);
            if (*settings.only != 10 && *settings.only != 60 && *settings.only != 180) {
                return usage();
            }
        } else if (argument == "--batch-size" && i + 1 < argc) {
            settings.batch_size = std::atoi(argv[++i]);
            if (settings.batch_size < 1) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    const auto wants = [&](int minutes) { return !settings.only || *settings.only == minutes; };

    try {
        const std::string self = fs::absolute(argv[0]).string();
        const fs::path cache = bench::talk_cache(CLIPWISE_BENCH_BINARY_DIR);
        fs::create_directories(cache);
        const std::string start_load = bench::load_average();
        std::printf(
            "model %s; beam 5, VAD on, int8, %u threads; our runs with word timings (as the "
            "program runs), the peers without (their default) unless marked \"words\"\naudio "
            "cache %s\nload average at start: %s\n",
            kModelDir.string().c_str(), threads(), cache.string().c_str(), start_load.c_str());
        std::optional<std::string> python;
        if (!settings.skip_peers && (wants(10) || wants(60))) {
            python = bench::peer_python(kSourceDir);
        }

        std::optional<Talk> ten;
        std::optional<Run> ours_ten;
        if (wants(10)) {
            ten = make_talk(cache, 10);
            ours_ten = compare_on(*ten, self, python, settings);
        }
        if (wants(60) || wants(180)) {
            const Talk hour = make_talk(cache, 60);
            if (wants(60)) {
                compare_on(hour, self, python, settings);
            }
            if (wants(180)) {
                const Talk three = make_three_hours(cache, hour);
                if (!ours_ten) {
                    std::printf("\n10-minute talk, ours only (the memory reference)\n");
                    ten = make_talk(cache, 10);
                    ours_ten = run_ours_child(self, *ten, settings.batch_size);
                }
                std::printf("\n3-hour file (memory run, ours only): %.1f s of audio\n",
                            three.seconds);
                if (const auto run = run_ours_child(self, three, settings.batch_size)) {
                    std::printf("%-34s %8s %7s %8s %6s %10s %8s %8s\n", "engine", "wall s", "RTF",
                                "first s", "WER %", "peak MiB", "segments", "median s");
                    print_run(*run, three.seconds);
                    if (ours_ten) {
                        std::printf(
                            "peak memory, 3 hours / 10 minutes: %.1f MiB / %.1f MiB = %.2f "
                            "(target: at most 1.3)\n",
                            run->rss_kib / 1024.0, ours_ten->rss_kib / 1024.0,
                            static_cast<double>(run->rss_kib) / ours_ten->rss_kib);
                    }
                }
            }
        }
        std::printf("\nload average at start: %s; at end: %s\n", start_load.c_str(),
                    bench::load_average().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_long_transcription: %s\n", error.what());
        return 1;
    }
    return 0;
}
