// Our Whisper engine against the faster-whisper Python package on the same 60-second espeak-ng
// clip, the same tiny.en model folder, beam size 5, the voice-activity filter on, int8 on the
// CPU with one thread per core. Each run is a fresh process (so peak memory is its own); the runs
// alternate between the two. Prints wall time (model load + transcription, measured inside the
// process), real-time factor, time to the first segment, word error rate, peak resident memory,
// and the ratio of the medians. The peer is installed on first use by scripts/bench-peers.
//
// Usage: bench_whisper_engine [runs, default 3]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "core/base/process_runner.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace clipwise;
using Clock = std::chrono::steady_clock;
using bench::median;

// Both engines read this one folder: run_ours loads it directly, and the peer script gets it as
// its first argument.
const fs::path kModelDir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
const fs::path kSourceDir = CLIPWISE_BENCH_SOURCE_DIR;

// About 60 seconds: eight spoken paragraphs with pauses between them, as in a calm talk.
const std::vector<test_support::SpeechPart> kClip = {
    {"Welcome back to the channel. Today we are looking at how to plan a small vegetable garden "
     "on a balcony.",
     0},
    {"", 2.0},
    {"First you need to know how many hours of sun the balcony gets, because tomatoes and "
     "peppers want at least six hours every day.",
     0},
    {"", 1.5},
    {"Next, choose containers that are deep enough. Thirty centimeters is a good start for most "
     "plants.",
     0},
    {"", 2.5},
    {"Water early in the morning and check the soil with your finger before you water again.", 0},
    {"", 1.5},
    {"Herbs like basil, parsley and mint grow well in small pots and smell wonderful in summer.",
     0},
    {"", 2.0},
    {"If you have space for only one plant, pick cherry tomatoes. They give fruit for many weeks.",
     0},
    {"", 1.5},
    {"Thank you for watching, and see you next week with more ideas for small gardens.", 0},
    {"", 1.0},
};

// Joins the parts in spoken order as the reference for the word error rate. A pause has empty text
// and adds one space, so neighbouring paragraphs end up separated by extra spaces and the string
// ends in a space.
std::string reference_text() {
    std::string text;
    for (const auto& part : kClip) {
        text += part.text + " ";
    }
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is in KiB and is the highest value since the process started; it never falls
// again. A second run in the same process would therefore report at least the peak of the first.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One thread per core unless CLIPWISE_BENCH_THREADS says otherwise (for both engines).
unsigned threads() {
    // atoi gives 0 for text that is not a number, so "8" means eight threads, while "0", "-2" and
    // "abc" fall through to the core count.
    if (const char* value = std::getenv("CLIPWISE_BENCH_THREADS"); value && std::atoi(value) > 0) {
        return static_cast<unsigned>(std::atoi(value));
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Child mode: one run of our engine; prints "key value" lines and the text last.
int run_ours(const fs::path& wav) {
    // The clock starts before the load options are built, so first_s and wall_s both contain the
    // model load. The peer script counts from the same point, just before it creates its model.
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
    const auto stream = engine->transcribe(wav, options);
    // Negative means no segment has arrived yet; it is printed as -1.000 if the clip yields none.
    double first_s = -1;
    std::string text;
    // The stream has to be read to its end before wall_s is taken, since the loop itself is part
    // of the measured work.
    while (const auto segment = stream->next()) {
        if (first_s < 0) {
            first_s = seconds_since(start);
        }
        text += segment->text + " ";
    }
    const double wall_s = seconds_since(start);
    // run_child looks these keys up by name, so a key renamed here must be renamed there and in
    // the peer script as well.
    std::printf("load_s %.3f\nfirst_s %.3f\nwall_s %.3f\nrss_kib %ld\nvad %d\ntext %s\n", load_s,
                first_s, wall_s, peak_rss_kib(), stream->info().vad_applied ? 1 : 0, text.c_str());
    return 0;
}

// Prints the same keys as run_ours, so that run_child can read either engine. Arguments are the
// model folder, the clip and the thread count. The clock for load, first segment and wall restarts
// after the import, which leaves Python's import time out of wall_s but inside the process time
// seen from outside. Transcription in faster-whisper is lazy: the work happens while the loop
// walks the segments, so wall is read after it. Line breaks in the text become spaces because
// run_child reads one key per line.
const char* kPeerScript = R"(
import resource, sys, time
start = time.perf_counter()
from faster_whisper import WhisperModel
imported = time.perf_counter()
model = WhisperModel(sys.argv[1], device="cpu", compute_type="int8", cpu_threads=int(sys.argv[3]))
load = time.perf_counter() - imported
segments, info = model.transcribe(sys.argv[2], beam_size=5, vad_filter=True, word_timestamps=False)
first = -1.0
texts = []
for segment in segments:
    if first < 0:
        first = time.perf_counter() - imported
    texts.append(segment.text)
wall = time.perf_counter() - imported
print("import_s %.3f" % (imported - start))
print("load_s %.3f" % load)
print("first_s %.3f" % first)
print("wall_s %.3f" % wall)
print("rss_kib %d" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
print("vad 1")
print("text " + " ".join(texts).replace("\n", " "))
)";

// One finished child process. process_s is measured by the parent and also covers start-up and
// exit; the other values come from the child's own output. The default wer of 1 stands for a
// transcript that is entirely wrong.
struct Run {
    double wall_s = 0;  // model load + transcription, inside the process
    double process_s = 0;
    double first_s = 0;
    double load_s = 0;
    long rss_kib = 0;
    bool vad = false;
    double wer = 1;
};

// Runs one child and turns its output into a Run. A child that fails is reported with its label
// and gives nullopt, which main leaves out of the medians instead of stopping the benchmark.
std::optional<Run> run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::string& label) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = args;
    const auto start = Clock::now();
    const auto result = process::run_process(options);
    const double process_s = seconds_since(start);
    if (!result.succeeded()) {
        std::printf("%s failed: %s %s\n", label.c_str(), result.start_error.c_str(),
                    result.stderr_text.c_str());
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(result.stdout_text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first space, so "wall_s 6.250" gives the key wall_s and the value 6.250,
        // while the transcript after "text" keeps its own spaces. Lines without a space are
        // ignored.
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            values[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    Run run;
    // A key the child did not print is read as an empty string, which atof and atol turn into 0.
    run.wall_s = std::atof(values["wall_s"].c_str());
    run.process_s = process_s;
    run.first_s = std::atof(values["first_s"].c_str());
    run.load_s = std::atof(values["load_s"].c_str());
    run.rss_kib = std::atol(values["rss_kib"].c_str());
    run.vad = values["vad"] == "1";
    run.wer = test_support::word_error_rate(reference_text(), values["text"]);
    return run;
}

// Needs at least one run, which main checks before each call. Times and error rate are medians,
// but memory is the highest peak of all runs, and one run without the filter is enough to add the
// warning.
void print_summary(const char* name, const std::vector<Run>& runs, double audio_s) {
    std::vector<double> wall, first, load, process_s, wer;
    long rss = 0;
    bool vad = true;
    for (const auto& run : runs) {
        wall.push_back(run.wall_s);
        first.push_back(run.first_s);
        load.push_back(run.load_s);
        process_s.push_back(run.process_s);
        wer.push_back(run.wer);
        rss = std::max(rss, run.rss_kib);
        vad = vad && run.vad;
    }
    const double wall_s = median(wall);
    // RTF is wall time over clip length: 6 s for a 60 s clip gives 0.100, and below 1 is faster
    // than real time. The error rate is a fraction, so 0.05 prints as 5.0%.
    std::printf(
        "%-15s wall %6.2f s  RTF %.3f  first segment %5.2f s  model load %5.2f s  process "
        "%6.2f s  WER %5.1f%%  peak RSS %6.1f MiB%s\n",
        name, wall_s, wall_s / audio_s, median(first), median(load), median(process_s),
        100 * median(wer), rss / 1024.0, vad ? "" : "  (voice-activity filter NOT applied)");
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the run count is parsed: this is how the program starts itself as a child.
    // An exception goes to standard error with exit code 1, and the parent prints that text.
    if (argc == 3 && std::string(argv[1]) == "--ours") {
        try {
            return run_ours(argv[2]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    // A count that is zero, negative or not a number becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    test_support::TempDir dir;
    const fs::path wav = test_support::synthesize_speech(dir.path(), "talk", kClip);
    // The length follows from the file size: a 44-byte WAV header, then 16000 samples a second of
    // 2 bytes each. A file of 1920044 bytes is 60 s.
    const double audio_s = static_cast<double>(fs::file_size(wav) - 44) / (16000 * 2);
    std::printf("clip: %.1f s of espeak-ng speech; model %s; beam 5, VAD on, int8, %u threads\n",
                audio_s, kModelDir.string().c_str(), threads());

    // Without a Python for the peer the benchmark still runs, but prints our results alone and no
    // ratio.
    const auto python = bench::peer_python(kSourceDir);
    std::vector<Run> ours, peer;
    for (int i = 0; i < runs; ++i) {
        if (auto run =
                run_child(fs::absolute(argv[0]).string(), {"--ours", wav.string()}, "our engine")) {
            ours.push_back(*run);
        }
        if (python) {
            if (auto run = run_child(*python,
                                     {"-c", kPeerScript, kModelDir.string(), wav.string(),
                                      std::to_string(threads())},
                                     "faster-whisper")) {
                peer.push_back(*run);
            }
        }
    }
    std::printf("medians of %d runs (wall = model load + transcription inside the process)\n",
                runs);
    if (!ours.empty()) {
        print_summary("ours", ours, audio_s);
    }
    if (!peer.empty()) {
        print_summary("faster-whisper", peer, audio_s);
    }
    if (!ours.empty() && !peer.empty()) {
        std::vector<double> a, b;
        for (const auto& run : ours)
            a.push_back(run.wall_s);
        for (const auto& run : peer)
            b.push_back(run.wall_s);
        // Below 1 means our engine is faster: medians of 9 s and 10 s give 0.90, which just meets
        // the target.
        std::printf("ratio ours / faster-whisper (wall): %.2f (target: at most 0.90)\n",
                    median(a) / median(b));
    }
    return 0;
}
