#include "core/generation/runner_runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <QList>
#include <QString>

#include "core/base/decimal.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/text.h"
#include "core/generation/runner_inputs.h"
#include "core/generation/runner_receipts.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

// In order of preference within one folder.
constexpr const char* kRunnerNames[] = {"llama-cli", "main"};
constexpr std::chrono::seconds kProbeTimeLimit{20};
constexpr std::size_t kDiagnosticChars = 500;
// UTF-8 needs at most four bytes per character; the character limits are applied after decoding.
constexpr std::size_t kMaxUtf8Bytes = 4;

// Only lowercases and turns empty into "auto". An unknown mode passes through, and each caller
// decides what it means: runner_candidates finds nothing for it, for_device falls back to the CPU.
std::string normalized_mode(std::string_view device_mode) {
    std::string mode = text::to_lower(device_mode);
    return mode.empty() ? std::string("auto") : mode;
}

struct RunnerFolder {
    fs::path folder;
    std::string runner_type;
};

// The order is the preference: GPU folders before CPU folders, and within each type the shipped
// folder before the one under user data. Later searches take the first match, so reordering
// changes which runner is used.
std::vector<RunnerFolder> runner_folders(const std::string& mode, const RunnerEnvironment& env) {
    const bool gpu = mode == "auto" || mode == "gpu";
    const bool cpu = mode == "auto" || mode == "cpu";
    std::vector<RunnerFolder> folders;
    // Skips a location that is not set, and a folder already listed, which keeps the type it was
    // first added with.
    auto add = [&](const fs::path& folder, const char* type) {
        if (folder.empty()) {
            return;
        }
        for (const auto& known : folders) {
            if (known.folder == folder) {
                return;
            }
        }
        folders.push_back({folder, type});
    };
    if (gpu) {
        add(env.resource_dir.empty() ? fs::path() : env.resource_dir / "llama-cuda12", "gpu");
        add(env.user_data_dir.empty() ? fs::path() : gpu_runtime_dir(env), "gpu");
    }
    if (cpu) {
        add(env.resource_dir.empty() ? fs::path() : env.resource_dir / "llama", "cpu");
        if (env.executable_dir) {
            add(*env.executable_dir / "llama", "cpu");
        }
        add(env.user_data_dir.empty() ? fs::path() : llama_runtime_dir(env), "cpu");
    }
    return folders;
}

// The error_code overload does not throw on a file system error, so a path that cannot be examined
// counts as no file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Bytes read from a pipe as UTF-8 text, invalid bytes replaced.
QString decode(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Counts code points, not UTF-16 units: an emoji outside the basic plane counts as 1, where
// QString::size() gives 2.
std::size_t char_count(const QString& text) {
    return static_cast<std::size_t>(text.toUcs4().size());
}

// Cuts between code points, so a surrogate pair is never split.
QString first_chars(const QString& text, std::size_t limit) {
    const auto code_points = text.toUcs4();
    if (static_cast<std::size_t>(code_points.size()) <= limit) {
        return text;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                             static_cast<qsizetype>(limit));
}

// Keeps the end of the text. With 700 code points and a limit of 500, copying starts at index 200.
// A text within the limit comes back with its original bytes.
std::string last_chars(const std::string& text, std::size_t limit) {
    const auto code_points = decode(text).toUcs4();
    if (static_cast<std::size_t>(code_points.size()) <= limit) {
        return text;
    }
    const auto from = code_points.size() - static_cast<qsizetype>(limit);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()) + from,
                             static_cast<qsizetype>(limit))
        .toStdString();
}

// Removes leading spaces as well as line breaks, but not tabs. Text made up of nothing else
// becomes empty.
std::string lstrip_line_breaks(std::string_view text) {
    const auto start = text.find_first_not_of("\r\n ");
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

// Guards probe_cache only; it is not held while the probe process runs, so a slow probe does not
// block other threads at the lock.
std::mutex probe_mutex;
struct ProbeEntry {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool usable = false;
};
// Holds one result, the latest. A different path, size or modification time makes it stale.
std::optional<ProbeEntry> probe_cache;

}  // namespace

RunnerEnvironment RunnerEnvironment::current() {
    RunnerEnvironment env;
    env.pins = &platform_runner_pins();
    env.resource_dir = paths::built_resource_root();
    // A build that is not packaged leaves executable_dir unset, and runner_folders then skips the
    // folder beside the program.
    if (paths::is_packaged_build()) {
        env.executable_dir = platform::executable_path().parent_path();
    }
    try {
        env.user_data_dir = paths::user_data_dir();
    } catch (const std::exception&) {
        // Without user data only the shipped runner folders are searched.
    }
    // Stored as a function, so the driver is asked at the time of each check, not once when the
    // environment is made.
    env.nvidia_gpu_available = [] { return platform::nvidia_driver_has_devices(); };
    return env;
}

int default_thread_count() {
    if (std::thread::hardware_concurrency() == 0) {
        return 4;
    }
    return static_cast<int>(std::clamp(platform::usable_processor_count(), 1u, 8u));
}

int threads_for_idle_processors(int threads, std::optional<double> idle) {
    if (!idle || !std::isfinite(*idle)) {
        return threads;
    }
    const int whole = static_cast<int>(std::lround(std::max(0.0, *idle)));
    return std::clamp(whole, 1, std::max(1, threads));
}

double busy_slowdown(int threads, std::optional<double> idle) {
    constexpr double kMostSlowdown = 4.0;
    if (!idle || !std::isfinite(*idle) || threads < 1) {
        return 1.0;
    }
    const double needed = static_cast<double>(threads);
    const double free = std::clamp(*idle, needed / kMostSlowdown, needed);
    return needed / free;
}

RunnerConfig RunnerConfig::cpu_baseline() {
    RunnerConfig config;
    config.threads = default_thread_count();
    return config;
}

// Same as the CPU baseline but for device and layers. The value goes to -ngl, where a number above
// the model's layer count puts all layers on the GPU.
RunnerConfig RunnerConfig::gpu_baseline() {
    RunnerConfig config = cpu_baseline();
    config.n_gpu_layers = 999;
    config.device_mode = "gpu";
    return config;
}

// "gpu" throws at the first condition that is not met, "auto" quietly falls back to the CPU on the
// same conditions, and any other mode gets the CPU baseline.
RunnerConfig RunnerConfig::for_device(std::string_view device_mode, const RunnerEnvironment& env) {
    const std::string mode = normalized_mode(device_mode);
    if (mode == "gpu") {
        // The order gives each message its meaning: no device, then no validated runner, then a
        // runner that cannot see the device. The probe also returns false in the first two cases,
        // so testing it first would blur them.
        if (!nvidia_gpu_available(env)) {
            throw GenerationError(
                "Force GPU is selected, but no compatible NVIDIA GPU/driver is available.");
        }
        if (!find_validated_runner("gpu", env)) {
            throw GenerationError(
                "Force GPU is selected, but the validated CUDA llama.cpp runner is missing. Run "
                "Repair local AI.");
        }
        if (!gpu_runner_probe(env)) {
            throw GenerationError(
                "The CUDA llama.cpp runner is installed but cannot enumerate the NVIDIA GPU. Run "
                "Repair or update the NVIDIA driver.");
        }
        return gpu_baseline();
    }
    // Short-circuits from the driver query to the receipt check to starting a process, so a
    // computer without a GPU never reaches the probe.
    if (mode == "auto" && nvidia_gpu_available(env) && find_validated_runner("gpu", env) &&
        gpu_runner_probe(env)) {
        return gpu_baseline();
    }
    return cpu_baseline();
}

json::Json RunnerConfig::to_dict() const {
    return json::Json{
        {"n_gpu_layers", n_gpu_layers}, {"threads", threads}, {"ctx_size", ctx_size},
        {"temperature", temperature},   {"top_p", top_p},     {"repeat_penalty", repeat_penalty},
        {"max_tokens", max_tokens},     {"seed", seed},       {"device_mode", device_mode}};
}

// With an empty user_data_dir this gives a relative path, so runner_folders tests for that before
// calling it.
fs::path llama_runtime_dir(const RunnerEnvironment& env) {
    return env.user_data_dir / "runtime" / "llama";
}

fs::path gpu_runtime_dir(const RunnerEnvironment& env) {
    return env.user_data_dir / "runtime" / "llama-cuda12";
}

// Lists existing executables without validating them. Folder order comes first, then name, then
// suffix: with the suffixes ".exe" and "", one folder is tried as llama-cli.exe, llama-cli,
// main.exe, main.
std::vector<RunnerCandidate> runner_candidates(std::string_view device_mode,
                                               const RunnerEnvironment& env) {
    std::vector<RunnerCandidate> candidates;
    const std::string mode = normalized_mode(device_mode);
    if (mode != "auto" && mode != "gpu" && mode != "cpu") {
        return candidates;
    }
    try {
        for (const auto& [folder, type] : runner_folders(mode, env)) {
            for (const char* name : kRunnerNames) {
                for (const auto& suffix : env.pins->executable_suffixes) {
                    const fs::path candidate = folder / (std::string(name) + suffix);
                    if (is_file(candidate)) {
                        candidates.push_back({paths::resolve_user_path(candidate), type});
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // Discovery never raises: whatever could not be looked at holds no runner.
    }
    // Candidates found before an exception are kept.
    return candidates;
}

// Takes the first executable that exists, with no receipt check; find_validated_runner is the one
// that tests the folder's files.
std::optional<fs::path> find_runner(std::string_view device_mode, const RunnerEnvironment& env) {
    auto candidates = runner_candidates(device_mode, env);
    if (candidates.empty()) {
        return std::nullopt;
    }
    return candidates.front().path;
}

std::optional<fs::path> find_validated_runner(std::string_view device_mode,
                                              const RunnerEnvironment& env) {
    auto candidate = find_validated_candidate(device_mode, env);
    if (!candidate) {
        return std::nullopt;
    }
    return candidate->path;
}

// Returns the first candidate whose folder has a matching receipt and files. The receipt must name
// the candidate's own type, so a CPU receipt in a GPU folder does not pass.
std::optional<RunnerCandidate> find_validated_candidate(std::string_view device_mode,
                                                        const RunnerEnvironment& env) {
    const std::string mode = normalized_mode(device_mode);
    // Asked at most once per search, and only if "auto" meets a GPU candidate. In "gpu" mode the
    // device is not checked here; for_device and gpu_runner_probe do that themselves.
    std::optional<bool> gpu_present;
    for (const auto& candidate : runner_candidates(mode, env)) {
        if (mode == "auto" && candidate.runner_type == "gpu") {
            if (!gpu_present) {
                gpu_present = nvidia_gpu_available(env);
            }
            if (!*gpu_present) {
                continue;
            }
        }
        if (validate_runner_receipt(candidate.path.parent_path(), candidate.runner_type,
                                    *env.pins)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool runner_available(std::string_view device_mode, const RunnerEnvironment& env) {
    return find_validated_runner(device_mode, env).has_value();
}

// A missing function and one that throws both count as no GPU, so callers need no handling of
// their own.
bool nvidia_gpu_available(const RunnerEnvironment& env) {
    try {
        return env.nvidia_gpu_available && env.nvidia_gpu_available();
    } catch (const std::exception&) {
        return false;
    }
}

// Runs the validated GPU runner with --list-devices and looks for a CUDA device in what it prints.
// The answer is remembered for as long as the executable keeps its path, size and modification
// time.
bool gpu_runner_probe(const RunnerEnvironment& env) {
    const auto runner = find_validated_runner("gpu", env);
    if (!runner || !nvidia_gpu_available(env)) {
        return false;
    }
    // Read before the run: if the file is replaced during the probe, the stored size and time are
    // those of the old file and the next call probes again.
    const auto state = platform::file_state(*runner);
    if (!state) {
        return false;
    }
    {
        std::lock_guard lock(probe_mutex);
        // A negative result is reused as well, so a runner that found no device is not started
        // again until its file changes.
        if (probe_cache && probe_cache->path == paths::to_utf8(*runner) &&
            probe_cache->size == state->size && probe_cache->mtime_ns == state->mtime_ns) {
            return probe_cache->usable;
        }
    }
    process::ProcessOptions options;
    options.program = *runner;
    options.arguments = {"--list-devices"};
    options.timeout = kProbeTimeLimit;
    process::ProcessResult result;
    try {
        result = process::run_process(options);
    } catch (const std::exception&) {
        return false;  // a probe that cannot be ended answers no
    }
    // Returns without storing anything: failing to start or running out of time may be temporary,
    // so the next call tries again. A completed run with a bad exit code is stored.
    if (!result.started || result.timed_out) {
        return false;
    }
    // Both streams are searched, in upper case, so neither the stream the device list arrives on
    // nor its letter case matters.
    const std::string combined =
        decode(result.stdout_text + result.stderr_text).toUpper().toStdString();
    const bool usable =
        result.exited && result.exit_code == 0 && combined.find("CUDA") != std::string::npos;
    std::lock_guard lock(probe_mutex);
    probe_cache = ProbeEntry{paths::to_utf8(*runner), state->size, state->mtime_ns, usable};
    return usable;
}

// Returns the manifest fingerprint of a validated runner, or an empty string when there is none.
// Without a folder it searches for a runner first; with one it checks just that folder.
std::string runner_fingerprint(std::optional<fs::path> folder,
                               std::optional<std::string_view> runner_type,
                               const RunnerEnvironment& env) {
    if (!folder) {
        auto runner = find_validated_runner(runner_type.value_or("auto"), env);
        if (!runner) {
            return {};
        }
        folder = runner->parent_path();
    }
    std::string type;
    // A type such as "auto" names no manifest, so the folder's receipt supplies the type, with
    // "cpu" as the default.
    if (runner_type && (*runner_type == "cpu" || *runner_type == "gpu")) {
        type = std::string(*runner_type);
    } else {
        type = json::get_string(load_runner_receipt(*folder), "runner_type", "cpu");
    }
    if (!validate_runner_receipt(*folder, type, *env.pins)) {
        return {};
    }
    return runner_manifest_fingerprint(type, *env.pins);
}

// Gathers the state for display and does not throw for a missing runner: the path is then empty
// and "available" is false.
json::Json runner_info(std::string_view device_mode, const RunnerEnvironment& env) {
    const std::string mode = normalized_mode(device_mode);
    const bool gpu_available = nvidia_gpu_available(env);
    // Left empty when no GPU is present, even if a valid GPU runner is installed; the branches
    // below rely on this.
    const auto gpu_path = gpu_available ? find_validated_runner("gpu", env) : std::nullopt;
    const auto cpu_path = find_validated_runner("cpu", env);

    std::optional<fs::path> selected;
    std::string selected_type;
    if (mode == "gpu") {
        selected = gpu_path;
        selected_type = "gpu";
    } else if (mode == "cpu") {
        selected = cpu_path;
        selected_type = "cpu";
    } else if (gpu_path) {
        selected = gpu_path;
        selected_type = "gpu";
    } else {
        selected = cpu_path;
        selected_type = "cpu";
    }

    std::string gpu_status;
    const fs::path cuda_dir = gpu_runtime_dir(env);
    // True only for a folder that exists but lacks a required DLL. A folder that is not there
    // means nothing was installed, which the later branches report.
    auto cuda_dir_incomplete = [&] {
        std::error_code ec;
        if (env.user_data_dir.empty() || !fs::is_directory(cuda_dir, ec)) {
            return false;
        }
        return std::any_of(
            GPU_REQUIRED_DLLS.begin(), GPU_REQUIRED_DLLS.end(),
            [&](std::string_view name) { return !fs::exists(cuda_dir / std::string(name), ec); });
    };
    // The first match wins, from the device down to the runners. "missing_cuda" has two sources: a
    // validated runner whose probe fails, and an installed folder without all its DLLs.
    if (!gpu_available) {
        gpu_status = "not_available";
    } else if (gpu_path) {
        gpu_status = gpu_runner_probe(env) ? "ready" : "missing_cuda";
    } else if (cuda_dir_incomplete()) {
        gpu_status = "missing_cuda";
    } else if (cpu_path) {
        gpu_status = "cpu_only_runner";
    } else {
        gpu_status = "missing_runner";
    }

    // In "gpu" mode with no usable runner nothing is selected, so the device reads "CPU" although
    // the mode asked for GPU.
    const bool gpu_selected = selected_type == "gpu" && selected.has_value();
    return json::Json{
        {"pinned_version", env.pins->tag},
        {"available", selected.has_value()},
        {"path", selected ? paths::to_utf8(*selected) : std::string()},
        {"runtime_dir", paths::to_utf8(llama_runtime_dir(env))},
        {"gpu_runtime_dir", paths::to_utf8(cuda_dir)},
        {"device", gpu_selected ? "GPU" : "CPU"},
        {"runner_type", gpu_selected ? "gpu_enabled" : "cpu_only"},
        {"gpu_available", gpu_available},
        {"gpu_status", gpu_status},
        {"cuda_required", "cublas64_12.dll, cublasLt64_12.dll, cudart64_12.dll"},
        {"cudnn_required", false},
    };
}

// The first element is the runner itself, which run_watched_completion leaves out of the
// arguments. The prompt travels in a file, so its length and quoting do not matter to the command
// line. --single-turn makes the runner end after one answer instead of waiting for more input.
std::vector<std::string> build_command(const fs::path& runner, const fs::path& model_path,
                                       const fs::path& prompt_file, const RunnerConfig& config,
                                       const fs::path& grammar_file) {
    std::vector<std::string> command = {
        paths::to_utf8(runner),
        "-m",
        paths::to_utf8(model_path),
        "-f",
        paths::to_utf8(prompt_file),
        "-n",
        std::to_string(config.max_tokens),
        "-t",
        std::to_string(config.threads),
        "-c",
        std::to_string(config.ctx_size),
        "--temp",
        decimal::plain(config.temperature),
        "--top-p",
        decimal::plain(config.top_p),
        "--repeat-penalty",
        decimal::plain(config.repeat_penalty),
        "-ngl",
        std::to_string(config.n_gpu_layers),
        "--no-display-prompt",
        "--single-turn",
        "--simple-io",
    };
    // Zero means no -s argument, which leaves the seed to the runner's default.
    if (config.seed != 0) {
        command.push_back("-s");
        command.push_back(std::to_string(config.seed));
    }
    if (!grammar_file.empty()) {
        command.push_back("--grammar-file");
        command.push_back(paths::to_utf8(grammar_file));
    }
    return command;
}

namespace {

// The runner's "Error: request (N tokens) exceeds the available context size (M tokens), ..."
// line, when the output holds one.
std::optional<std::string> context_refusal(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        // Trimmed first, because the refusal must begin at the first character of the line.
        const std::string line = text::trim(output.substr(start, end - start));
        if (line.rfind("Error: request (", 0) == 0 &&
            line.find("exceeds the available context size") != std::string::npos) {
            return line;
        }
        // For a last line without a line break, end is the output's size, so start moves past it
        // and the loop ends.
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Drops everything up to and including the echoed prompt, such as a banner before it. With the
// prompt "Hi", the output "banner\n> Hi\n\nHello" becomes "Hello". The whole echo is tried first,
// then the mark of a shortened one; with neither, the output is returned unchanged.
std::string remove_prompt_echo(const std::string& output, const std::string& prompt) {
    if (output.empty() || prompt.empty()) {
        return output;
    }
    const std::string echo = "> " + prompt;
    if (auto at = output.rfind(echo); at != std::string::npos) {
        return lstrip_line_breaks(std::string_view(output).substr(at + echo.size()));
    }
    static constexpr std::string_view kTruncated = "... (truncated)";
    if (auto at = output.rfind(kTruncated); at != std::string::npos) {
        return lstrip_line_breaks(std::string_view(output).substr(at + kTruncated.size()));
    }
    return output;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTruncatedEcho = "... (truncated)";
// More tokens than most text has per character, so that the limit errs on the long side.
constexpr double kCharsPerToken = 3.0;
constexpr double kLimitMargin = 3.0;
// Loading the model before the prompt is read.
constexpr double kLoadSeconds = 30.0;
// Speeds assumed for a model whose speed on this computer was never measured: slow ones.
constexpr RunnerSpeed kAssumedSpeed{.prompt_tokens_per_second = 30.0,
                                    .answer_tokens_per_second = 4.0};
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Follows the runner's standard output as it arrives: where the runner's echo of the prompt
// ends, the answer begins. Fed by a collector thread, read by the caller's thread.
class AnswerFollower {
public:
    // The echo has the same form that remove_prompt_echo looks for. The last output time begins at
    // the start of the run, so it holds a usable value before anything arrives.
    AnswerFollower(const std::string& prompt, Clock::time_point start)
        : echo_("> " + prompt), last_output_(start) {}

    // Takes one piece of output: notes the time, stores the text, looks for the end of the echo,
    // then for the first visible character after it. All of it happens under one lock, so a reader
    // never sees a half-updated state.
    void add(std::string_view piece) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        last_output_ = now;
        // Tested before appending, so the text can pass the limit by at most one piece. Output
        // beyond it still counts as activity.
        if (text_.size() < kStdoutLimitChars * kMaxUtf8Bytes) {
            text_.append(piece);
        }
        if (!answer_from_) {
            find_echo_end();
        }
        // Blank space after the echo does not start the answer; until something visible arrives,
        // the first time limit stays in force.
        if (answer_from_ && !answer_start_ &&
            text_.find_first_not_of("\r\n ", *answer_from_) != std::string::npos) {
            answer_start_ = now;
        }
        ++version_;
    }

    // For output that belongs to no answer: it shows the runner is alive but leaves the version
    // alone, so it triggers no progress report by itself.
    void activity() {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        last_output_ = now;
    }

    // Copied under a single lock, so the three values belong to the same moment.
    struct Snapshot {
        std::optional<Clock::time_point> answer_start;
        Clock::time_point last_output;
        std::uint64_t version = 0;
    };
    Snapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {answer_start_, last_output_, version_};
    }
    // Empty until the end of the echo has been found, so a banner or part of the prompt is never
    // shown as an answer.
    std::string answer() const {
        std::lock_guard lock(mutex_);
        return answer_from_ ? lstrip_line_breaks(std::string_view(text_).substr(*answer_from_))
                            : std::string();
    }

private:
    // The runner echoes a long prompt cut short and marked; a short one whole.
    void find_echo_end() {
        for (const std::string_view marker : {std::string_view(echo_), kTruncatedEcho}) {
            // A marker can be split between two pieces, so the search steps back by the marker's
            // length. With 100 bytes scanned and the 15-byte "... (truncated)", it resumes at 85
            // and still finds a marker whose first half ended the previous piece.
            const std::size_t from = scanned_ > marker.size() ? scanned_ - marker.size() : 0;
            if (const auto at = text_.find(marker, from); at != std::string::npos) {
                answer_from_ = at + marker.size();
                return;
            }
        }
        // Reached only when neither marker was found, so both were searched up to this point.
        scanned_ = text_.size();
    }

    mutable std::mutex mutex_;
    const std::string echo_;
    std::string text_;
    std::size_t scanned_ = 0;
    // Offset in text_ of the first byte after the echo. Once set it stays, since text_ only grows
    // at its end.
    std::optional<std::size_t> answer_from_;
    std::optional<Clock::time_point> answer_start_;
    Clock::time_point last_output_;
    std::uint64_t version_ = 0;
};

}  // namespace

// Reads the last speed line of the output: "[ Prompt: 120.5 t/s | Generation: 8.2 t/s ]" gives
// 120.5 and 8.2. Searching from the end passes over similar text in the prompt echo.
std::optional<RunnerSpeed> parse_runner_speed(std::string_view output) {
    static constexpr std::string_view kHead = "[ Prompt: ";
    const auto at = output.rfind(kHead);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Copied because sscanf needs a terminating NUL. When no line break follows, the count is
    // larger than what is left and substr stops at the end.
    const std::string line(output.substr(at, output.find('\n', at) - at));
    double prompt_speed = 0.0;
    double answer_speed = 0.0;
    // Both numbers must have been read. The negated comparisons refuse NaN along with zero and
    // negatives; generation_time_limit divides by these speeds, so zero must not get through.
    if (std::sscanf(line.c_str(), "[ Prompt: %lf t/s | Generation: %lf t/s ]", &prompt_speed,
                    &answer_speed) != 2 ||
        !(prompt_speed > 0.0) || !(answer_speed > 0.0) || !std::isfinite(prompt_speed) ||
        !std::isfinite(answer_speed)) {
        return std::nullopt;
    }
    return RunnerSpeed{prompt_speed, answer_speed};
}

// Estimates the run in seconds and multiplies it by the margin. For 3000 characters, 512 tokens
// and no measured speed: 1000 prompt tokens at 30 per second take 33.3, the answer at 4 per second
// takes 128, and loading adds 30. That makes 191.3, so the limit is about 574 seconds unless the
// minimum is higher.
double generation_time_limit(std::size_t prompt_chars, int max_tokens,
                             const std::optional<RunnerSpeed>& speed) {
    const RunnerSpeed used = speed.value_or(kAssumedSpeed);
    const double prompt_tokens = static_cast<double>(prompt_chars) / kCharsPerToken;
    const double expected = kLoadSeconds + prompt_tokens / used.prompt_tokens_per_second +
                            std::max(0, max_tokens) / used.answer_tokens_per_second;
    return std::max(MIN_GENERATION_LIMIT_SECONDS, kLimitMargin * expected);
}

// Runs with a default RunnerWatch and drops the measured speed, for callers that need just the
// text.
std::string run_completion(const std::string& prompt, const fs::path& model_path,
                           const std::optional<RunnerConfig>& config,
                           const std::optional<fs::path>& runner_path, const CancelFn& cancel,
                           double timeout_seconds, const RunnerEnvironment& env,
                           const std::string& grammar) {
    return run_watched_completion(prompt, model_path, config, runner_path, cancel, timeout_seconds,
                                  env, grammar, RunnerWatch{})
        .answer;
}

// Checks the files, writes the inputs, runs the process under watch_run, then sorts the outcome.
// It blocks until the process has ended. Failures are thrown as GenerationError and a stop by the
// caller as GenerationCancelled, so a returned result means the runner exited with code 0.
CompletionResult run_watched_completion(const std::string& prompt, const fs::path& model_path,
                                        const std::optional<RunnerConfig>& config,
                                        const std::optional<fs::path>& runner_path,
                                        const CancelFn& cancel, double timeout_seconds,
                                        const RunnerEnvironment& env, const std::string& grammar,
                                        const RunnerWatch& watch) {
    std::optional<fs::path> runner = runner_path;
    // The search, with its receipt check, takes place only when the caller names no runner.
    if (!runner) {
        runner = find_validated_runner(config ? config->device_mode : "auto", env);
    }
    if (!runner) {
        throw GenerationError("Local AI runner is not installed.");
    }
    const fs::path runner_file = paths::resolve_user_path(*runner);
    const fs::path model_file = paths::resolve_user_path(model_path);
    if (!is_file(runner_file)) {
        throw GenerationError("Local AI runner file was not found.");
    }
    if (!is_file(model_file)) {
        throw GenerationError("Local AI model file was not found.");
    }
    const RunnerConfig used = config.value_or(RunnerConfig::cpu_baseline());
    if (env.user_data_dir.empty()) {
        throw GenerationError("Local AI could not prepare its input folder: no user data folder.");
    }
    // Removed when this call ends, whichever way it ends; a crash leaves them to the next start.
    const RunnerInputs inputs(env.user_data_dir / "temp", prompt, grammar);
    std::vector<std::string> command =
        build_command(runner_file, model_file, inputs.prompt_file(), used, inputs.grammar_file());

    const auto start = Clock::now();
    // The callbacks below hold references to this object, so it must stay alive until run_process
    // returns.
    AnswerFollower follower(prompt, start);
    // A limit of zero or less becomes one millisecond, which ends the run at the first poll after
    // that.
    const double first_limit = std::max(timeout_seconds, 0.001);
    const double silence_limit = std::max(watch.answer_silence_seconds, 0.001);
    bool timed_out = false;
    std::uint64_t reported_version = 0;
    Clock::time_point reported_at{};
    // Polled on this thread: the stop request, the limits, and the progress report.
    auto watch_run = [&]() -> bool {
        // Tested before the limits, so a stop request that coincides with a timeout is reported as
        // cancelled.
        if (cancel_requested(cancel)) {
            return true;
        }
        const auto now = Clock::now();
        const AnswerFollower::Snapshot seen = follower.snapshot();
        // Before the answer begins, the whole time since the start counts; after that, only the
        // silence since the last output on either stream. With limits of 600 and 60 seconds, an
        // answer that begins at 580 may run well past 600 as long as no gap exceeds 60.
        if (!seen.answer_start ? seconds_between(start, now) > first_limit
                               : seconds_between(seen.last_output, now) > silence_limit) {
            // Returning true looks the same to run_process for a timeout and a stop request; this
            // flag tells them apart afterwards.
            timed_out = true;
            return true;
        }
        // New output is reported at the next poll. Without any, a report still goes out every half
        // second, so the elapsed time keeps moving while the model loads.
        if (watch.progress &&
            (seen.version != reported_version || now - reported_at >= kProgressInterval)) {
            reported_version = seen.version;
            reported_at = now;
            RunnerProgress progress;
            progress.answering = seen.answer_start.has_value();
            progress.elapsed_seconds = seconds_between(start, now);
            if (seen.answer_start) {
                progress.answer_seconds = seconds_between(*seen.answer_start, now);
                // Takes the lock again, so the text may be newer than the snapshot. The recorded
                // version is then behind, and the next poll reports once more.
                progress.answer = follower.answer();
            }
            watch.progress(progress);
        }
        return false;
    };

    process::ProcessOptions options;
    options.program = runner_file;
    // Skips the first element, since the program is passed separately.
    options.arguments.assign(command.begin() + 1, command.end());
    options.cancel = watch_run;
    // Limits and stop requests are noticed with about this much delay.
    options.poll_interval = std::chrono::milliseconds(100);
    options.terminate_grace = std::chrono::seconds(3);
    // The pipe is limited in bytes, at four per character, so text within the character limit is
    // never cut here. The exact limit is applied after decoding.
    options.stdout_limit = {.max_bytes = kStdoutLimitChars * kMaxUtf8Bytes};
    options.stderr_limit = {.max_bytes = kStderrLimitChars * kMaxUtf8Bytes};
    options.on_stdout_data = [&follower](std::string_view piece) { follower.add(piece); };
    // Messages on standard error keep the silence limit from expiring, though they never start an
    // answer.
    options.on_stderr_data = [&follower](std::string_view) { follower.activity(); };
    process::ProcessResult result;
    try {
        result = process::run_process(options);
    } catch (const process::ProcessStuckError& error) {
        // Passed on as GenerationError, so callers handle it like other generation failures.
        throw GenerationError(error.what());
    }

    if (!result.started) {
        throw GenerationError("Local AI runner could not start: " + result.start_error);
    }
    // A timeout also ends the process through the cancel callback, so the flag must be tested
    // here, or it would be reported as a user's stop.
    if (result.cancelled && !timed_out) {
        throw GenerationCancelled();
    }
    const QString stdout_text = decode(result.stdout_text);
    const QString stderr_text = first_chars(decode(result.stderr_text), kStderrLimitChars);
    // Text can stay within the byte limit and still be too long: plain ASCII uses one byte per
    // character, so it could hold four times the allowed characters.
    const bool stdout_overflow =
        result.stdout_overflow || char_count(stdout_text) > kStdoutLimitChars;
    const std::string kept_stdout = stdout_overflow ? std::string() : stdout_text.toStdString();
    // Prefers standard error and falls back to standard output. The end of the text is kept, as
    // the last lines usually tell why the run stopped.
    auto diagnostic = [&] {
        const std::string source = !stderr_text.isEmpty()
                                       ? stderr_text.toStdString()
                                       : first_chars(stdout_text, kStdoutLimitChars).toStdString();
        return last_chars(text::trim(source), kDiagnosticChars);
    };
    // Tested before the overflow and the exit code, because a process ended for its time limit
    // would otherwise be reported as a failed one.
    if (timed_out) {
        const std::string detail = diagnostic();
        throw GenerationError(detail.empty() ? "Local generation timed out."
                                             : "Local generation timed out.\n" + detail);
    }
    if (stdout_overflow) {
        throw GenerationError("Local generation returned too much output.");
    }
    // A process ended by a signal has no exit code, so the signal is shown as a negative number:
    // signal 9 gives -9.
    if (!result.exited || result.exit_code != 0) {
        const std::string detail = diagnostic();
        const int code = result.exited ? result.exit_code : -result.signal;
        throw GenerationError(
            "Local generation failed:\n" +
            (detail.empty() ? "llama.cpp exited with code " + std::to_string(code) + "." : detail));
    }
    // A prompt longer than the runner's context is refused with an error line on standard output
    // and exit status 0; that line is not an answer.
    std::string answer = remove_prompt_echo(kept_stdout, prompt);
    // Looks at the answer, not at the whole output, so that a prompt quoting such a line is not
    // taken for a refusal once its echo is removed.
    if (const auto refusal = context_refusal(answer)) {
        throw GenerationError("Local generation failed:\n" + *refusal);
    }
    // The speed is read from the full output and is empty when no valid speed line was printed;
    // the answer counts either way.
    return {std::move(answer), parse_runner_speed(kept_stdout)};
}

}  // namespace clipwise::generation
