#pragma once

// One local generation from start to finish: the strict prompt, one completion (normally the
// llama.cpp runner), the answer read and grounded, one retry with a correction note when the
// first answer is unusable, and the record with its provenance. The runner-backed completion
// falls back from a failing GPU run to the CPU once.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/generation/grounding.h"
#include "core/generation/output_records.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"

namespace clipwise::generation {

// The model file a generation runs, as its provenance records it.
struct ModelFile {
    std::string model_id;  // the catalogue id; empty for a file the user named
    std::string name;      // the catalogue's display name, or the file's name
    std::string sha256;    // the file's SHA-256
    std::filesystem::path path;
    // Its speed on this computer per runner type ("cpu", "gpu"), as measured; a type without a
    // measure is assumed slow.
    std::map<std::string, RunnerSpeed, std::less<>> speeds;
};

// A catalogue model at its installed place, described by its pin, with the speeds its smoke test
// measured. Only true of a file that was verified against that pin (the READY state): callers
// check that first.
ModelFile installed_model_file(const TextModel& model);
// A file the user names: its own name and SHA-256, read here. Throws GenerationError when the
// file cannot be read; stops with GenerationCancelled when `cancel` says so.
ModelFile named_model_file(const std::filesystem::path& file, const CancelFn& cancel = {});

// How the runner-backed completion function's runs go.
struct RunnerRuns {
    // Set by the caller; called on the calling thread while the runner works.
    RunnerProgressFn progress;
    // The time limit chosen for the last run (until its answer begins), in seconds: longer on
    // processors found busy before it (busy_slowdown).
    double time_limit_seconds = 0.0;
    // The speed that limit was computed from; none: the model's speed was never measured.
    std::optional<RunnerSpeed> expected_speed;
    // The runner's own report of the last run.
    std::optional<RunnerSpeed> reported_speed;
    // Each run gets no more runner threads than there are idle processors just before it (see
    // threads_for_idle_processors); false: always the configured count.
    bool fit_threads_to_idle = true;
    // The runner threads of the last run.
    int threads = 0;
};

// Maps one prompt to the model's raw answer. What it carries besides the call:
struct CompletionFunction {
    std::function<std::string(const std::string& prompt)> call;
    // The same call with the answer constrained by a GBNF grammar (null: the function cannot
    // constrain its answers, and `call` is used).
    std::function<std::string(const std::string& prompt, const std::string& grammar)>
        constrained_call;
    // An unusable first answer may be retried once.
    bool retry_invalid = false;
    // The runner configuration in use (null: none); changed in place on a switch to the CPU.
    std::shared_ptr<json::Json> inference_settings;
    // Warnings raised by the function itself (null: none); appended to in place.
    std::shared_ptr<std::vector<std::string>> runtime_warnings;
    // The model file the function runs (none: it does not say).
    std::optional<ModelFile> model_file;
    // The version of the runner that answered last (null or empty: no runner ran).
    std::shared_ptr<std::string> runner_version;
    // The runs of a runner-backed function (null: not one).
    std::shared_ptr<RunnerRuns> runs;
};

// Progress stages reported to the optional status callback, in order of a run.
inline constexpr const char* STAGE_PREPARING = "preparing_prompt";
inline constexpr const char* STAGE_STARTING = "starting_local_model";
inline constexpr const char* STAGE_RETRYING = "retrying_output";
inline constexpr const char* STAGE_GENERATING = "generating_output";
inline constexpr const char* STAGE_VALIDATING = "validating_output";
inline constexpr const char* STAGE_COMPLETE = "complete";

// A generation while the runner works: which stage, how far, how fast, and the answer's fields
// that are complete (read as written, not yet checked).
struct LiveProgress {
    bool answering = false;         // false: the model loads and reads the prompt
    double elapsed_seconds = 0.0;   // of this attempt
    std::size_t answer_tokens = 0;  // estimated from the characters written
    double tokens_per_second = 0.0;
    std::optional<double> seconds_left;  // none: no estimate yet
    json::Json fields = json::Json::object();
};
using LiveProgressFn = std::function<void(const LiveProgress&)>;

// The warning that marks a result kept from a stopped generation.
inline constexpr const char* PARTIAL_RESULT_WARNING =
    "Partial result: the generation was stopped before it finished; only the fields that were "
    "complete by then were kept and checked.";

// Runs one generation; the answer is constrained by `answer_grammar` when the completion
// function can take a grammar. The provenance names the completion function's model file, else
// `model` (default: the catalogue's default model) at its installed place; the runner version is
// the one that answered. `inference_settings` defaults to the completion function's. Throws
// GenerationParseError ("No transcript to generate from.", or why the answer was unusable), and
// passes the completion function's GenerationError and GenerationCancelled through. With `live`
// a runner-backed function reports its runs as they go, and a stop that finds fields complete
// returns them checked, as a result marked partial (PARTIAL_RESULT_WARNING first); a stop before
// any field is complete is GenerationCancelled.
GeneratedOutputs generate(const Transcript& transcript, const content::ContentSettings& settings,
                          const CompletionFunction& complete, const TextModel* model = nullptr,
                          const std::optional<json::Json>& inference_settings = std::nullopt,
                          const StatusFn& progress = {}, const LiveProgressFn& live = {});

// A completion function backed by the runner for `device_mode` ("auto", "cpu" or "gpu"). The
// configuration defaults to the one for the device mode; that choice, and its errors (a forced
// GPU that is missing), happen here, before any prompt is sent. In mode "auto" a failing GPU
// run is retried on the CPU when a validated CPU runner exists, and the CPU is used from then on.
CompletionFunction runner_complete(const ModelFile& model_file,
                                   const std::optional<RunnerConfig>& config = std::nullopt,
                                   const CancelFn& cancel = {},
                                   const std::string& device_mode = "auto",
                                   const RunnerEnvironment& env = RunnerEnvironment::current());
// The same for a catalogue model at its installed place (default: the default model).
CompletionFunction runner_complete(const TextModel* model = nullptr,
                                   const std::optional<RunnerConfig>& config = std::nullopt,
                                   const CancelFn& cancel = {},
                                   const std::string& device_mode = "auto",
                                   const RunnerEnvironment& env = RunnerEnvironment::current());

// The version of the runner that runs for `runner_type` ("cpu" or "gpu"): its pinned release.
std::string runner_version(std::string_view runner_type,
                           const RunnerEnvironment& env = RunnerEnvironment::current());

// The record for checked fields: content, warnings (plus the sampling note when the transcript
// block was sampled), model and runner, settings, coverage, prompt version, transcript revision
// and provenance. `model` may be null (no model fields), `runner_version` empty (no runner).
GeneratedOutputs assemble(const OutputFields& fields, const std::vector<std::string>& warnings,
                          const ModelFile* model, const content::ContentSettings& settings,
                          const Transcript& transcript, const json::Json& inference_settings,
                          const std::string& runner_version = {});

}  // namespace clipwise::generation
