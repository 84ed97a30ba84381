// Everyday lengths: a sentence of about 4 seconds, a reading of about a minute, and a 5- and a
// 10-minute talk through the real program as a user runs it, `clipwise transcribe FILE --model
// DIR` with every other setting at its default, and through the faster-whisper Python package at
// its defaults (WhisperModel.transcribe with vad_filter=True, and for the 10-minute talk also
// BatchedInferencePipeline with batch size 8), both on the same tiny.en model folder, int8. The
// sentence and the reading are real recorded speech (LibriVox); the talks are the spoken talk of
// bench/support/spoken_talk.h, the 5-minute one being its start. A last comparison runs the
// multilingual Whisper base model on the reading with no language given.
//
// Every run is a fresh child process, on all the cores this process may use and again pinned to
// two with `taskset -c 0,1` (or the two --pin names, to keep off cores other work is using); the
// engines take turns, so a change in the machine's load falls on
// both. Per engine, medians of --runs runs: wall time from start to exit, CPU seconds (user and
// system of the child and the children it waited for, from wait4), time to the first segment
// (ours: the first per-segment progress line the program writes to standard error; the peer:
// the first segment line its script prints; both stamped here as the line arrives), word error
// rate against the spoken text, peak resident memory and the language it transcribed in; then
// the ratios ours / peer and the load average before and after.
//
// Usage: bench_everyday_lengths [--runs N] [--only 4s|1m|5m|10m|base] [--cores all|2|both]
//                               [--pin A,B]
//   --only 1m includes the base model's comparison; --only base runs only that.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "core/base/transcript.h"
#include "spoken_talk.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace clipwise;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = CLIPWISE_BENCH_PROGRAM;
const fs::path kTinyModel = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
const fs::path kBaseModel = CLIPWISE_BENCH_WHISPER_BASE_MODEL_DIR;
const fs::path kRecordings = CLIPWISE_BENCH_SPEECH_RECORDINGS;
const fs::path kSourceDir = CLIPWISE_BENCH_SOURCE_DIR;
const fs::path kTaskset = "/usr/bin/taskset";

constexpr int kPeerBatchSize = 8;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// One child process, measured from outside.

struct ChildFigures {
    bool succeeded = false;
    std::string failure;  // why not, with the end of its error output
    double wall_s = 0.0;
    double cpu_s = 0.0;  // user + system, the child and the children it waited for
    long peak_rss_kib = 0;
    std::optional<double> first_segment_s;  // when the first segment line arrived
    std::string stdout_text;
};

// Runs `argv` with `extra_env` added to this process's environment, reading both output pipes as
// they come; the first line of `segment_stream` (1 standard output, 2 standard error) that
// `is_segment_line` accepts marks the first segment.
ChildFigures run_measured(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, int segment_stream,
                          const std::function<bool(const std::string&)>& is_segment_line) {
    ChildFigures figures;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> environment = extra_env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('=') + 1);
        const bool replaced =
            std::any_of(extra_env.begin(), extra_env.end(),
                        [&](const std::string& e) { return e.starts_with(name); });
        if (!replaced) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> env_pointers;
    for (auto& variable : environment) {
        env_pointers.push_back(variable.data());
    }
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& argument : args) {
        arg_pointers.push_back(argument.data());
    }
    arg_pointers.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        figures.failure = args[0] + " could not be started: " + std::strerror(spawned);
        return figures;
    }

    std::string texts[2];
    std::size_t scanned[2] = {0, 0};  // where the next unread line starts
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            texts[i].append(buffer, static_cast<std::size_t>(got));
            if (i + 1 != segment_stream || figures.first_segment_s) {
                continue;
            }
            for (std::size_t end; (end = texts[i].find('\n', scanned[i])) != std::string::npos;) {
                const std::string line = texts[i].substr(scanned[i], end - scanned[i]);
                scanned[i] = end + 1;
                if (!figures.first_segment_s && is_segment_line(line)) {
                    figures.first_segment_s =
                        std::chrono::duration<double>(Clock::now() - start).count();
                }
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    figures.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.peak_rss_kib = usage.ru_maxrss;
    figures.stdout_text = std::move(texts[0]);
    figures.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!figures.succeeded) {
        const std::string& errors = texts[1];
        figures.failure = "exit status " + std::to_string(status) + ": " +
                          errors.substr(errors.size() > 2000 ? errors.size() - 2000 : 0);
    }
    return figures;
}

// ---------------------------------------------------------------------------------------------
// The recordings and the engines.

struct Recording {
    std::string key;  // as --only names it
    std::string description;
    fs::path wav;
    std::string reference;
    double seconds = 0.0;
};

// The LibriVox sentence whose length is nearest to four seconds.
Recording sentence() {
    Recording best;
    for (const auto& entry : fs::directory_iterator(kRecordings / "librivox")) {
        if (entry.path().extension() != ".wav") {
            continue;
        }
        const double length = bench::wav_seconds(entry.path());
        if (best.wav.empty() || std::abs(length - 4.0) < std::abs(best.seconds - 4.0)) {
            best.wav = entry.path();
            best.seconds = length;
        }
    }
    if (best.wav.empty()) {
        throw std::runtime_error("no LibriVox recordings in " + kRecordings.string() +
                                 " (scripts/setup fetches them)");
    }
    best.key = "4s";
    best.description = "a LibriVox sentence, " + best.wav.filename().string();
    best.reference = read_text(fs::path(best.wav).replace_extension(".txt"));
    return best;
}

Recording reading() {
    Recording recording;
    recording.key = "1m";
    recording.description = "a LibriVox reading of Shakespeare's first sonnet";
    recording.wav = kRecordings / "sonnet.wav";
    recording.reference = read_text(kRecordings / "sonnet.txt");
    recording.seconds = bench::wav_seconds(recording.wav);
    return recording;
}

Recording talk(const fs::path& cache, int minutes) {
    const bench::Talk made = bench::make_talk(cache, minutes);
    Recording recording;
    recording.key = made.name + "m";
    recording.description = "the spoken talk, " + std::to_string(made.paragraphs) + " paragraphs";
    recording.wav = made.wav;
    recording.reference = made.reference;
    recording.seconds = made.seconds;
    return recording;
}

// What one engine's run returned.
struct Run {
    ChildFigures figures;
    double wer = 1.0;
    std::string language;
};

struct Engine {
    std::string label;
    std::function<std::optional<Run>(const Recording&, const std::vector<std::string>& prefix)> run;
};

bool is_progress_line(const std::string& line) {
    // "Transcribing with CPU... 42%": written once for every segment the engine produced.
    return line.starts_with("Transcribing with ") && line.ends_with("%");
}

Engine ours(const fs::path& model) {
    return {"ours: clipwise transcribe",
            [model](const Recording& recording,
                    const std::vector<std::string>& prefix) -> std::optional<Run> {
                test_support::TempDir dir;
                const fs::path output = dir.path() / "transcript.json";
                std::vector<std::string> argv = prefix;
                argv.insert(argv.end(),
                            {kProgram.string(), "transcribe", recording.wav.string(), "--model",
                             model.string(), "--format", "json", "--output", output.string()});
                Run run;
                run.figures =
                    run_measured(argv, {"CLIPWISE_USER_DATA_DIR=" + (dir.path() / "user").string()},
                                 2, is_progress_line);
                if (!run.figures.succeeded) {
                    std::printf("    ours failed: %s\n", run.figures.failure.c_str());
                    return std::nullopt;
                }
                const Transcript transcript = Transcript::from_json(read_text(output));
                run.wer =
                    test_support::word_error_rate(recording.reference, transcript.full_text());
                run.language = transcript.meta.language;
                return run;
            }};
}

// The peer at its defaults but for the voice-activity filter and int8, which our program uses;
// a line for every segment as it comes, then the language and the text.
const char* kPeerScript = R"(
import sys
from faster_whisper import BatchedInferencePipeline, WhisperModel
model_dir, wav, mode, batch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
model = WhisperModel(model_dir, device="cpu", compute_type="int8")
if mode == "batched":
    segments, info = BatchedInferencePipeline(model=model).transcribe(
        wav, vad_filter=True, batch_size=batch)
else:
    segments, info = model.transcribe(wav, vad_filter=True)
texts = []
for segment in segments:
    print("segment", flush=True)
    texts.append(segment.text)
print("language %s %.3f" % (info.language, info.language_probability))
print("text " + " ".join(texts).replace("\n", " ").replace("\r", " "), flush=True)
)";

Engine peer(const std::string& python, const fs::path& model, bool batched) {
    const std::string mode = batched ? "batched" : "sequential";
    return {
        "faster-whisper " + mode + (batched ? " (" + std::to_string(kPeerBatchSize) + ")" : ""),
        [=](const Recording& recording,
            const std::vector<std::string>& prefix) -> std::optional<Run> {
            std::vector<std::string> argv = prefix;
            argv.insert(argv.end(), {python, "-c", kPeerScript, model.string(),
                                     recording.wav.string(), mode, std::to_string(kPeerBatchSize)});
            Run run;
            run.figures = run_measured(argv, {}, 1,
                                       [](const std::string& line) { return line == "segment"; });
            if (!run.figures.succeeded) {
                std::printf("    %s failed: %s\n", mode.c_str(), run.figures.failure.c_str());
                return std::nullopt;
            }
            std::istringstream lines(run.figures.stdout_text);
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("text ")) {
                    run.wer = test_support::word_error_rate(recording.reference, line.substr(5));
                } else if (line.starts_with("language ")) {
                    run.language = line.substr(9);
                }
            }
            return run;
        }};
}

// ---------------------------------------------------------------------------------------------
// Comparisons.

struct Cores {
    std::string label;
    std::vector<std::string> prefix;  // before the program's own command line
};

struct Summary {
    std::string label;
    std::vector<Run> runs;
    double wall_s = 0, cpu_s = 0, rss_mib = 0, wer = 0;
    std::optional<double> first_s;  // absent when a run had no segment line
};

Summary summarize(const std::string& label, std::vector<Run> runs) {
    Summary summary;
    summary.label = label;
    std::vector<double> wall, cpu, rss, wer, first;
    for (const auto& run : runs) {
        wall.push_back(run.figures.wall_s);
        cpu.push_back(run.figures.cpu_s);
        rss.push_back(static_cast<double>(run.figures.peak_rss_kib) / 1024.0);
        wer.push_back(run.wer);
        if (run.figures.first_segment_s) {
            first.push_back(*run.figures.first_segment_s);
        }
    }
    summary.wall_s = bench::median(wall);
    summary.cpu_s = bench::median(cpu);
    summary.rss_mib = bench::median(rss);
    summary.wer = bench::median(wer);
    if (!runs.empty() && first.size() == runs.size()) {
        summary.first_s = bench::median(first);
    }
    summary.runs = std::move(runs);
    return summary;
}

std::string first_text(const std::optional<double>& first) {
    char text[32];
    if (!first) {
        return "n/a";
    }
    std::snprintf(text, sizeof text, "%.2f", *first);
    return text;
}

void print_summary(const Summary& summary) {
    std::string walls;
    for (const auto& run : summary.runs) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%.2f", walls.empty() ? "" : " ", run.figures.wall_s);
        walls += one;
    }
    const std::string language = summary.runs.empty() ? "" : summary.runs.back().language;
    std::printf("  %-34s %8.2f %8.2f %8s %6.1f %9.1f  %-10s  %s\n", summary.label.c_str(),
                summary.wall_s, summary.cpu_s, first_text(summary.first_s).c_str(),
                100 * summary.wer, summary.rss_mib, language.c_str(), walls.c_str());
}

void print_ratios(const Summary& ours, const Summary& peer) {
    const std::string label = "ours / " + peer.label;
    std::string first = "n/a";
    if (ours.first_s && peer.first_s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", *ours.first_s / *peer.first_s);
        first = text;
    }
    std::printf("  %-34s %8.2f %8.2f %8s %+6.1f %9.2f\n", label.c_str(), ours.wall_s / peer.wall_s,
                ours.cpu_s / peer.cpu_s, first.c_str(), 100 * (ours.wer - peer.wer),
                ours.rss_mib / peer.rss_mib);
}

void compare(const Recording& recording, const std::string& model_name,
             const std::vector<Engine>& engines, const Cores& cores, int runs) {
    std::printf("\n%s: %s; %.1f s of audio, %zu words; model %s; %s\n", recording.key.c_str(),
                recording.description.c_str(), recording.seconds,
                test_support::normalized_words(recording.reference).size(), model_name.c_str(),
                cores.label.c_str());
    std::fflush(stdout);
    std::vector<std::vector<Run>> results(engines.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < engines.size(); ++i) {
            std::printf("    run %d of %d: %s ...\n", round + 1, runs, engines[i].label.c_str());
            std::fflush(stdout);
            if (auto run = engines[i].run(recording, cores.prefix)) {
                results[i].push_back(std::move(*run));
            }
        }
    }
    std::printf("  %-34s %8s %8s %8s %6s %9s  %-10s  %s\n", "engine (medians)", "wall s", "CPU s",
                "first s", "WER %", "peak MiB", "language", "wall s of each run");
    std::vector<Summary> summaries;
    for (std::size_t i = 0; i < engines.size(); ++i) {
        summaries.push_back(summarize(engines[i].label, std::move(results[i])));
        if (!summaries.back().runs.empty()) {
            print_summary(summaries.back());
        }
    }
    // The ratio rows: wall, CPU, first segment and memory as ours / peer, WER as a difference.
    for (std::size_t i = 1; i < summaries.size(); ++i) {
        if (!summaries[0].runs.empty() && !summaries[i].runs.empty()) {
            print_ratios(summaries[0], summaries[i]);
        }
    }
    std::fflush(stdout);
}

// How many processors this process may run on.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    return CPU_COUNT(&set);
}

// True when this process may run on exactly processors 0 and 1 (pinning changes nothing).
// The two processors of "A,B", when that is what `text` names.
std::optional<std::pair<int, int>> processor_pair(const std::string& text) {
    int first = -1;
    int second = -1;
    char comma = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &first, &comma, &second, &extra) != 3 ||
        comma != ',' || first < 0 || second < 0 || first == second || first >= CPU_SETSIZE ||
        second >= CPU_SETSIZE) {
        return std::nullopt;
    }
    return std::pair{first, second};
}

bool already_on(const std::pair<int, int>& pair) {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 2 &&
           CPU_ISSET(pair.first, &set) && CPU_ISSET(pair.second, &set);
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_everyday_lengths [--runs N] [--only 4s|1m|5m|10m|base] "
                 "[--cores all|2|both] [--pin A,B]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::optional<std::string> only;
    std::string cores_choice = "both";
    std::string pin = "0,1";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) {
                return usage();
            }
        } else if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
            if (*only != "4s" && *only != "1m" && *only != "5m" && *only != "10m" &&
                *only != "base") {
                return usage();
            }
        } else if (argument == "--pin" && i + 1 < argc) {
            pin = argv[++i];
            if (!processor_pair(pin)) {
                return usage();
            }
        } else if (argument == "--cores" && i + 1 < argc) {
            cores_choice = argv[++i];
            if (cores_choice != "all" && cores_choice != "2" && cores_choice != "both") {
                return usage();
            }
        } else {
            return usage();
        }
    }
    const auto wants = [&](const std::string& key) {
        return !only || *only == key || (key == "base" && *only == "1m");
    };

    try {
        const std::string start_load = bench::load_average();
        const int cores_seen = usable_cores();
        std::printf(
            "clipwise transcribe at its defaults (%s) and faster-whisper at its defaults with "
            "vad_filter=True, int8\ncores this process may use: %d; medians of %d runs\nload "
            "average at start: %s\n",
            kProgram.string().c_str(), cores_seen, runs, start_load.c_str());
        std::vector<Cores> settings;
        if (cores_choice != "2") {
            settings.push_back({"all cores (" + std::to_string(cores_seen) + ")", {}});
        }
        const auto pair = *processor_pair(pin);
        if (cores_choice == "2" || (cores_choice == "both" && !already_on(pair))) {
            settings.push_back(
                {"pinned to 2 cores (taskset -c " + pin + ")", {kTaskset.string(), "-c", pin}});
        } else if (cores_choice == "both") {
            std::printf(
                "this process already runs on exactly cores %s: pinning to them would repeat "
                "the all-cores runs, so it is left out\n",
                pin.c_str());
        }
        const auto python = bench::peer_python(kSourceDir);
        if (!python) {
            return 1;
        }
        const fs::path cache = bench::talk_cache(CLIPWISE_BENCH_BINARY_DIR);
        fs::create_directories(cache);

        std::vector<std::pair<Recording, bool>> recordings;  // with the batched peer or not
        if (wants("4s")) {
            recordings.emplace_back(sentence(), false);
        }
        if (wants("1m") || wants("base")) {
            recordings.emplace_back(reading(), false);
        }
        if (wants("5m")) {
            recordings.emplace_back(talk(cache, 5), false);
        }
        if (wants("10m")) {
            recordings.emplace_back(talk(cache, 10), true);
        }
        for (const auto& cores : settings) {
            for (const auto& [recording, batched] : recordings) {
                if (wants(recording.key)) {
                    std::vector<Engine> engines = {ours(kTinyModel),
                                                   peer(*python, kTinyModel, false)};
                    if (batched) {
                        engines.push_back(peer(*python, kTinyModel, true));
                    }
                    compare(recording, "tiny.en", engines, cores, runs);
                }
                if (recording.key == "1m" && wants("base")) {
                    compare(recording, "base (multilingual, no language given)",
                            {ours(kBaseModel), peer(*python, kBaseModel, false)}, cores, runs);
                }
            }
        }
        std::printf("\nload average at start: %s; at end: %s\n", start_load.c_str(),
                    bench::load_average().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_everyday_lengths: %s\n", error.what());
        return 1;
    }
    return 0;
}
