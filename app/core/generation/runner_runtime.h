#pragma once

// The llama.cpp runner once it is on disk: where runners are looked for, which one is valid,
// the NVIDIA GPU and CUDA runner checks, the choice between CPU and GPU, the invocation
// parameters, the exact command line, and one completion run as a child process with its
// limits, time-out, cancellation and clean-up.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/json_io.h"
#include "core/generation/generation_errors.h"
#include "core/generation/runner_pins.h"

namespace clipwise::generation {

// Where runners are looked for and what they are checked against. `current()` is the running
// program's own; tests describe their own folders and pins.
struct RunnerEnvironment {
    const RunnerPins* pins = nullptr;
    // Read-only resources that hold the folders "llama-cuda12" and "llama".
    std::filesystem::path resource_dir;
    // Folder of the program's executable; only set in the installed, packaged program.
    std::optional<std::filesystem::path> executable_dir;
    // Writable user data; runners are installed below its "runtime" folder.
    std::filesystem::path user_data_dir;
    // Whether the NVIDIA driver reports at least one CUDA device.
    std::function<bool()> nvidia_gpu_available;

    static RunnerEnvironment current();
};

// The logical processors this program may run on (its CPU affinity, which a container or
// `taskset` narrows), 4 when unknown, clamped to 1..8.
int default_thread_count();

// Runner threads for one run when `idle` processors were found idle just before it: no more than
// that, rounded to the nearest whole one, and at least one; `threads` when unknown. The runner's
// threads meet at every step of the model, so one thread that shares its processor with a busy
// program holds up all the others: on processors other programs keep busy, fewer threads
// answer many times faster (bench_constrained_generation measures it).
int threads_for_idle_processors(int threads, std::optional<double> idle);
// How many times longer than on an idle machine a run of `threads` threads is expected to take
// when `idle` processors were found idle: the share of the processors it needs that is busy
// slows it, at most four times (so that a runner that hangs is still ended in time); 1 when
// unknown.
double busy_slowdown(int threads, std::optional<double> idle);
// How long the idle processors are watched before a run.
inline constexpr std::chrono::milliseconds IDLE_SAMPLE_WINDOW{250};

struct RunnerConfig {
    int n_gpu_layers = 0;
    int threads = 4;
    int ctx_size = 8192;
    double temperature = 0.6;
    double top_p = 0.9;
    double repeat_penalty = 1.1;
    int max_tokens = 2048;
    int seed = 0;  // 0: no seed is passed
    std::string device_mode = "cpu";

    static RunnerConfig cpu_baseline();
    static RunnerConfig gpu_baseline();
    // The baseline for a device mode; a forced GPU that cannot work throws GenerationError.
    static RunnerConfig for_device(std::string_view device_mode,
                                   const RunnerEnvironment& env = RunnerEnvironment::current());

    // Field names and values, stored with each generated output as its inference settings.
    json::Json to_dict() const;
    bool operator==(const RunnerConfig&) const = default;
};

struct RunnerCandidate {
    std::filesystem::path path;  // fully resolved
    std::string runner_type;     // "cpu" or "gpu"
};

// The writable CPU and CUDA runner folders (user data/runtime/llama, .../llama-cuda12).
std::filesystem::path llama_runtime_dir(
    const RunnerEnvironment& env = RunnerEnvironment::current());
std::filesystem::path gpu_runtime_dir(const RunnerEnvironment& env = RunnerEnvironment::current());

// Every existing runner executable for the mode, highest priority first.
std::vector<RunnerCandidate> runner_candidates(
    std::string_view device_mode, const RunnerEnvironment& env = RunnerEnvironment::current());
std::optional<std::filesystem::path> find_runner(
    std::string_view device_mode = "auto",
    const RunnerEnvironment& env = RunnerEnvironment::current());
// The first candidate whose folder passes receipt validation for the candidate's type. In mode
// "auto" GPU candidates are skipped when no NVIDIA GPU is present.
std::optional<std::filesystem::path> find_validated_runner(
    std::string_view device_mode = "auto",
    const RunnerEnvironment& env = RunnerEnvironment::current());
// The same, with the type of the folder it was found in.
std::optional<RunnerCandidate> find_validated_candidate(
    std::string_view device_mode = "auto",
    const RunnerEnvironment& env = RunnerEnvironment::current());
bool runner_available(std::string_view device_mode = "auto",
                      const RunnerEnvironment& env = RunnerEnvironment::current());

bool nvidia_gpu_available(const RunnerEnvironment& env = RunnerEnvironment::current());
// Whether the validated CUDA runner lists a CUDA device (cached per runner file state).
bool gpu_runner_probe(const RunnerEnvironment& env = RunnerEnvironment::current());

// The manifest fingerprint of the runner's type when its receipt validates, else "". Without a
// folder, the folder of the validated runner for `runner_type` ("auto" when absent).
std::string runner_fingerprint(std::optional<std::filesystem::path> folder = std::nullopt,
                               std::optional<std::string_view> runner_type = std::nullopt,
                               const RunnerEnvironment& env = RunnerEnvironment::current());

// The runner and device summary for status panels.
json::Json runner_info(std::string_view device_mode = "auto",
                       const RunnerEnvironment& env = RunnerEnvironment::current());

// The runner's command line. The prompt is read from `prompt_file` (never given on the command
// line, which other accounts can read); with a grammar file the answer is constrained by that
// GBNF grammar.
std::vector<std::string> build_command(const std::filesystem::path& runner,
                                       const std::filesystem::path& model_path,
                                       const std::filesystem::path& prompt_file,
                                       const RunnerConfig& config,
                                       const std::filesystem::path& grammar_file = {});

// The runner prints its banner and the prompt before the answer; returns what follows the last
// "> " + prompt (or the last "... (truncated)" marker), else the output unchanged.
std::string remove_prompt_echo(const std::string& output, const std::string& prompt);

// The runner's own measure of one completion: prompt tokens read and answer tokens written per
// second, from the speed line it prints after the answer.
struct RunnerSpeed {
    double prompt_tokens_per_second = 0.0;
    double answer_tokens_per_second = 0.0;
    bool operator==(const RunnerSpeed&) const = default;
};
// The last "[ Prompt: 70.1 t/s | Generation: 11.2 t/s ]" line of the output; none without one
// or with a speed that is not positive.
std::optional<RunnerSpeed> parse_runner_speed(std::string_view output);

// A generation's time limit: the time the prompt and `max_tokens` answer tokens are expected to
// take at `speed` (measured on this computer by the smoke test; assumed slow when unknown),
// with a wide margin, and never below MIN_GENERATION_LIMIT_SECONDS. Prompt tokens are
// estimated from its characters.
inline constexpr double MIN_GENERATION_LIMIT_SECONDS = 240.0;
double generation_time_limit(std::size_t prompt_chars, int max_tokens,
                             const std::optional<RunnerSpeed>& speed);

// A completion as it goes, seen from the caller's thread.
struct RunnerProgress {
    bool answering = false;        // false: the model is loaded and the prompt read
    double elapsed_seconds = 0.0;  // since the runner started
    double answer_seconds = 0.0;   // since the answer began
    std::string answer;            // the answer so far
};
using RunnerProgressFn = std::function<void(const RunnerProgress&)>;

struct RunnerWatch {
    // Once the answer flows the time limit no longer applies: a run still writing is not ended
    // for being slow, only after this long without any output.
    double answer_silence_seconds = 120.0;
    // Called on the caller's thread about every `poll` while the runner works, and when it has
    // written more of its answer.
    RunnerProgressFn progress;
};

struct CompletionResult {
    std::string answer;
    std::optional<RunnerSpeed> speed;  // as the runner reported it
};

inline constexpr std::size_t kStdoutLimitChars = 2'000'000;
inline constexpr std::size_t kStderrLimitChars = 64'000;

// Runs one completion and returns the generated text. The prompt and a non-empty `grammar` (GBNF)
// are handed to the runner in private files in the user-data temp folder (runner_inputs.h) that
// are removed when the call ends. `timeout_seconds` limits the run until its answer begins;
// from then on only a silence longer than the watch allows ends it. Throws GenerationError on
// every failure and GenerationCancelled when `cancel` asked to stop; no child outlives the call.
std::string run_completion(const std::string& prompt, const std::filesystem::path& model_path,
                           const std::optional<RunnerConfig>& config = std::nullopt,
                           const std::optional<std::filesystem::path>& runner_path = std::nullopt,
                           const CancelFn& cancel = {}, double timeout_seconds = 240.0,
                           const RunnerEnvironment& env = RunnerEnvironment::current(),
                           const std::string& grammar = {});
// The same, watched as it goes, with the runner's own speed report.
CompletionResult run_watched_completion(const std::string& prompt,
                                        const std::filesystem::path& model_path,
                                        const std::optional<RunnerConfig>& config,
                                        const std::optional<std::filesystem::path>& runner_path,
                                        const CancelFn& cancel, double timeout_seconds,
                                        const RunnerEnvironment& env, const std::string& grammar,
                                        const RunnerWatch& watch);

}  // namespace clipwise::generation
