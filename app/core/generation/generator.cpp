#include "core/generation/generator.h"

#include <algorithm>

#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/generation/answer_grammar.h"
#include "core/generation/answer_parsing.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/runner_pins.h"
#include "core/generation/streamed_answer.h"
#include "core/generation/text_rules.h"
#include "core/net/file_digest.h"

namespace clipwise::generation {

namespace {

using json::Json;

constexpr const char* kSampledWarning =
    "The transcript exceeded the local context budget; timestamped evidence was sampled across "
    "the full duration.";

void report(const StatusFn& progress, const char* stage) {
    if (progress) {
        progress(stage);
    }
}

// The prompt with its closing "JSON:" line replaced by the reason the last answer failed.
std::string correction_prompt(const std::string& prompt, const std::string& failure) {
    // The search runs from the end, so a "JSON:" spoken in the transcript earlier in the prompt is
    // not taken for the closing line. If the marker is absent, rfind gives npos and the whole
    // prompt is kept. The replacement ends in "JSON:" again, so the model still gets the same cue
    // to answer.
    const std::size_t last_line = prompt.rfind("JSON:");
    return prompt.substr(0, last_line) + "Your previous response failed validation: " + failure +
           "\nStart over and return one complete JSON object containing only the selected "
           "platform fields. Preserve real transcript timestamps. Do not include explanations "
           "or schema examples.\nJSON:";
}

std::string first_line(const std::string& message) {
    return message.substr(0, message.find('\n'));
}

}  // namespace

ModelFile installed_model_file(const TextModel& model) {
    ModelFile file{.model_id = model.model_id,
                   .name = model.display_name,
                   .sha256 = model.sha256,
                   .path = model_path(model),
                   .speeds = {}};
    // A type without a measurement gets no entry at all. runner_complete then finds nothing under
    // that device and passes no expected speed to the time limit.
    for (const char* type : {"cpu", "gpu"}) {
        if (const auto speed = measured_runner_speed(model, type, file.path)) {
            file.speeds[type] = *speed;
        }
    }
    return file;
}

ModelFile named_model_file(const std::filesystem::path& file, const CancelFn& cancel) {
    std::error_code ec;
    // The error_code overload returns false when the path cannot be examined, so such a failure
    // ends in the same GenerationError as a missing file instead of a filesystem exception.
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw GenerationError("Local AI model file was not found.");
    }
    net::DigestHooks hooks;
    // Throwing from the hook is what ends the hashing early; the exception leaves through
    // sha256_file and reaches the first handler below.
    hooks.before_block = [&] {
        if (cancel_requested(cancel)) {
            throw GenerationCancelled();
        }
    };
    const std::filesystem::path absolute = paths::resolve_user_path(file);
    try {
        return ModelFile{.model_id = "",
                         .name = paths::to_utf8(absolute.filename()),
                         .sha256 = net::sha256_file(absolute, hooks),
                         .path = absolute,
                         .speeds = {}};
    } catch (const GenerationCancelled&) {
        // This handler has to come before the general one, which turns what it catches into a
        // GenerationError and would make a stop by the user look like a failed read.
        throw;
    } catch (const std::exception& error) {
        throw GenerationError(error.what());
    }
}

std::string runner_version(std::string_view runner_type, const RunnerEnvironment& env) {
    // An environment without pins has no release to name, so the version is empty, which assemble
    // records as it stands.
    return env.pins ? env.pins->release(runner_type).tag : std::string();
}

GeneratedOutputs assemble(const OutputFields& fields, const std::vector<std::string>& warnings,
                          const ModelFile* model, const content::ContentSettings& settings,
                          const Transcript& transcript, const Json& inference_settings,
                          const std::string& runner_version) {
    // Starts from a copy of the checked fields and then overwrites everything that describes this
    // run, so provenance already present in the input does not leak into the new record.
    GeneratedOutputs outputs = fields;
    // A fresh record: identity and times are new, whatever the fields came with.
    const GeneratedOutputs fresh;
    outputs.created = fresh.created;
    outputs.generated_at = fresh.generated_at;
    outputs.generation_id = fresh.generation_id;
    outputs.source_generation_id.clear();
    outputs.edited_at.clear();

    // The transcript is packed again here just to learn its coverage; the caller passes none. The
    // sampling warning therefore depends on the transcript alone and comes after the warnings
    // handed in.
    const Json coverage = _transcript_payload(transcript).coverage;
    outputs.warnings = warnings;
    if (coverage.value("truncated", false)) {
        outputs.warnings.emplace_back(kSampledWarning);
    }
    outputs.model_id = model ? model->model_id : "";
    outputs.model_name = model ? model->name : "";
    outputs.model_sha256 = model ? model->sha256 : "";
    outputs.model_path = model ? paths::to_utf8(model->path) : "";
    outputs.runner_version = runner_version;
    outputs.settings = settings.to_dict();
    // A null or otherwise non-object value becomes an empty object, because the device_mode lookup
    // further down needs an object to search.
    outputs.inference_settings =
        inference_settings.is_object() ? inference_settings : Json::object();
    outputs.transcript_coverage = coverage;
    outputs.prompt_version = PROMPT_VERSION;
    outputs.transcript_revision = transcript_revision(transcript);

    outputs.ai_generated = true;
    // The display name wins over the catalogue id, and the file hash over the runner version. A
    // file named by the user has an empty id but a name and a hash, so it is still identified by
    // both.
    outputs.ai_model = !outputs.model_name.empty() ? outputs.model_name : outputs.model_id;
    outputs.ai_model_version =
        !outputs.model_sha256.empty() ? outputs.model_sha256 : outputs.runner_version;
    // Both times are taken from the one fresh record, so they are equal even if the clock moved on
    // while the record was being filled.
    outputs.generated_at = outputs.created;
    const auto device = outputs.inference_settings.find("device_mode");
    outputs.device_mode =
        device != outputs.inference_settings.end() ? json_text(*device) : std::string();
    outputs.source_transcript_revision = outputs.transcript_revision;
    outputs.human_review_required = true;
    return outputs;
}

namespace {

// Characters per token of a model's answer, for estimates shown while it writes.
constexpr double kAnswerCharsPerToken = 4.0;

// Live progress from the runner's: tokens from characters, the speed so far, and the time left
// judged by the expected fields still to come and by the token budget, whichever is sooner.
LiveProgress live_progress(const RunnerProgress& run, const KeySet& expected, int max_tokens,
                           std::size_t prompt_chars, const std::optional<RunnerSpeed>& speed) {
    LiveProgress live;
    live.answering = run.answering;
    live.elapsed_seconds = run.elapsed_seconds;
    // Before the answer starts, the only basis for an estimate is how long reading the prompt
    // should take. With 12000 characters, about 3000 tokens, and a measured 100 tokens per second,
    // that is 30 seconds; after 10 seconds, 20 are left. Without a measured speed no estimate is
    // given.
    if (!run.answering) {
        if (speed) {
            const double reading = static_cast<double>(prompt_chars) / kAnswerCharsPerToken /
                                   speed->prompt_tokens_per_second;
            live.seconds_left = reading - run.elapsed_seconds;
        }
    } else {
        live.fields = complete_answer_fields(run.answer);
        live.answer_tokens = static_cast<std::size_t>(
            static_cast<double>(text::code_point_count(run.answer)) / kAnswerCharsPerToken);
    }
    // Half a second and one whole estimated token are required first, which keeps the division
    // below away from zero and from wild early values.
    if (run.answering && run.answer_seconds > 0.5 && live.answer_tokens > 0) {
        live.tokens_per_second = static_cast<double>(live.answer_tokens) / run.answer_seconds;
        // The time the model would need to use up its token budget. 400 tokens in 20 seconds is 20
        // per second, so with a budget of 2048 the other 1648 take 82.4 seconds.
        const double budget_left =
            std::max(0.0, max_tokens - static_cast<double>(live.answer_tokens)) /
            live.tokens_per_second;
        live.seconds_left = budget_left;
        std::size_t done = 0;
        for (const auto& [key, value] : live.fields.items()) {
            (void)value;
            // Keys outside the expected set do not count as progress, as they bring the end of the
            // answer no closer.
            done += expected.contains(key) ? 1 : 0;
        }
        if (done > 0 && !expected.empty()) {
            // Assumes that the remaining fields take as long on average as the finished ones: 2 of
            // 8 done in 20 seconds gives 20 * 6 / 2 = 60 seconds, which beats a budget estimate of
            // 82.4. The inner min keeps the unsigned subtraction from wrapping.
            const double by_fields =
                run.answer_seconds *
                static_cast<double>(expected.size() - std::min(done, expected.size())) /
                static_cast<double>(done);
            live.seconds_left = std::min(budget_left, by_fields);
        }
    }
    // A run slower than its estimate has no time left to show, rather than "about 0 s" for as
    // long as it goes on.
    if (live.seconds_left && *live.seconds_left < 1.0) {
        live.seconds_left.reset();
    }
    return live;
}

}  // namespace

GeneratedOutputs generate(const Transcript& transcript, const content::ContentSettings& settings,
                          const CompletionFunction& complete, const TextModel* model,
                          const std::optional<Json>& inference_settings, const StatusFn& progress,
                          const LiveProgressFn& live) {
    if (transcript.segments.empty()) {
        throw GenerationParseError("No transcript to generate from.");
    }
    report(progress, STAGE_PREPARING);
    // The file the function says it runs comes first, then the caller's model, then the default
    // model. The last two are described from the catalogue, without looking at the file on disk.
    const ModelFile used_model = complete.model_file
                                     ? *complete.model_file
                                     : installed_model_file(model ? *model : get_model());
    const std::string prompt = build_generation_prompt(transcript, settings);
    const KeySet expected = expected_output_keys(settings);
    const std::string grammar = complete.constrained_call ? answer_grammar(settings) : "";
    auto ask = [&](const std::string& text) {
        return complete.constrained_call ? complete.constrained_call(text, grammar)
                                         : complete.call(text);
    };
    // The fields the current attempt has completed; what a stop keeps.
    Json kept_fields = Json::object();
    if (live && complete.runs) {
        const int max_tokens = complete.inference_settings
                                   ? complete.inference_settings->value("max_tokens", 2048)
                                   : 2048;
        const std::size_t prompt_chars = text::code_point_count(prompt);
        // The callback captures locals of this call by reference and is stored in an object that
        // outlives the call, so it must be removed before they go. It also refreshes kept_fields
        // on every report, which is what a later stop can fall back on.
        complete.runs->progress = [&, max_tokens, prompt_chars](const RunnerProgress& run) {
            LiveProgress update = live_progress(run, expected, max_tokens, prompt_chars,
                                                complete.runs->expected_speed);
            kept_fields = update.fields;
            live(update);
        };
    }
    // Removes the callback on every way out, exceptions included. Being declared after kept_fields
    // and expected, the guard is destroyed before them, so the callback is gone while they still
    // exist. A callback the caller had stored in runs earlier is replaced and not restored.
    struct StopWatching {
        const CompletionFunction& complete;
        bool active;
        ~StopWatching() {
            if (active) {
                complete.runs->progress = nullptr;
            }
        }
    } stop_watching{complete, live && complete.runs};

    const int attempts = complete.retry_invalid ? 2 : 1;
    std::string attempt_prompt = prompt;
    CoercedAnswer coerced;
    bool partial = false;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        report(progress, attempt == 1 ? STAGE_STARTING : STAGE_RETRYING);
        report(progress, STAGE_GENERATING);
        // Cleared for each attempt, so a stop during the retry cannot bring back fields of the
        // first answer, which was rejected.
        kept_fields = Json::object();
        std::string answer;
        try {
            // Only cancellation is handled around the call. A runner failure leaves generate at
            // once; the retry below is for answers that arrived but cannot be used.
            answer = strip_thinking(ask(attempt_prompt));
        } catch (const GenerationCancelled&) {
            // Without live reporting no fields are collected, so a stop then ends the run with
            // nothing kept.
            if (!live || kept_fields.empty()) {
                throw;
            }
            // Stopped with fields complete: those are checked like an answer and kept.
            try {
                coerced = _coerce(kept_fields, transcript, settings);
            } catch (const GenerationParseError&) {
                // The completed fields may hold nothing usable, for example only calls to action.
                // Such a stop counts as an ordinary cancellation, not as a bad answer.
                throw GenerationCancelled();
            }
            partial = true;
            break;
        }
        report(progress, STAGE_VALIDATING);
        try {
            coerced = _coerce(parse_answer(answer, expected), transcript, settings);
            // Empty fields are a reason to retry only while an attempt is left. If the first
            // answer lacks calls to action, a second is asked for; if that one lacks them too, it
            // is accepted and the gap becomes a warning further down.
            if (attempt < attempts) {
                const std::vector<std::string> empty =
                    _empty_expected_fields(coerced.fields, expected);
                if (!empty.empty()) {
                    throw GenerationParseError("These selected platform fields were empty: " +
                                               text::join(empty, ", "));
                }
            }
            break;
        } catch (const GenerationParseError& error) {
            if (attempt == attempts) {
                throw;
            }
            // Built from the original prompt, not from the last attempt's, so the closing marker
            // is the expected one and the note names only the latest failure.
            attempt_prompt = correction_prompt(prompt, error.what());
        }
    }

    std::vector<std::string> warnings;
    if (partial) {
        // Goes in before all other warnings, since the header promises that a partial result is
        // marked by the first one.
        warnings.emplace_back(PARTIAL_RESULT_WARNING);
    }
    warnings.insert(warnings.end(), coerced.warnings.begin(), coerced.warnings.end());
    const std::vector<std::string> empty = _empty_expected_fields(coerced.fields, expected);
    if (!empty.empty()) {
        warnings.push_back("The model returned no usable content for: " + text::join(empty, ", ") +
                           ". Regenerate or fill these fields manually.");
    }
    // Read only now because a fallback during the call rewrites the function's settings: a run
    // that began on the GPU and ended on the CPU is recorded with the CPU configuration.
    const Json used_settings = inference_settings            ? *inference_settings
                               : complete.inference_settings ? *complete.inference_settings
                                                             : Json::object();
    for (std::string& warning : detect_generic_output(coerced.fields, transcript, settings)) {
        warnings.push_back(std::move(warning));
    }
    if (complete.runtime_warnings) {
        warnings.insert(warnings.end(), complete.runtime_warnings->begin(),
                        complete.runtime_warnings->end());
    }
    report(progress, STAGE_COMPLETE);
    return assemble(coerced.fields, warnings, &used_model, settings, transcript, used_settings,
                    complete.runner_version ? *complete.runner_version : std::string());
}

CompletionFunction runner_complete(const TextModel* model,
                                   const std::optional<RunnerConfig>& config,
                                   const CancelFn& cancel, const std::string& device_mode,
                                   const RunnerEnvironment& env) {
    return runner_complete(installed_model_file(model ? *model : get_model()), config, cancel,
                           device_mode, env);
}

CompletionFunction runner_complete(const ModelFile& model_file,
                                   const std::optional<RunnerConfig>& config,
                                   const CancelFn& cancel, const std::string& device_mode,
                                   const RunnerEnvironment& env) {
    std::string requested = text::to_lower(text::trim(device_mode));
    if (requested.empty()) {
        requested = "auto";
    }
    // Mutable state shared by the copies of the returned function.
    struct State {
        RunnerConfig current;
        ModelFile model_file;
        std::string requested;
        CancelFn cancel;
        RunnerEnvironment env;
    };
    auto state =
        std::make_shared<State>(State{config ? *config : RunnerConfig::for_device(requested, env),
                                      model_file, requested, cancel, env});

    CompletionFunction function;
    function.retry_invalid = true;
    function.inference_settings = std::make_shared<Json>(state->current.to_dict());
    function.runtime_warnings = std::make_shared<std::vector<std::string>>();
    function.model_file = model_file;
    function.runner_version = std::make_shared<std::string>();
    function.runs = std::make_shared<RunnerRuns>();
    // The runner of the configuration's device, named in the provenance once it has answered.
    // Its time limit follows the model's speed on this computer with that runner.
    // The threads it was given are kept with the settings.
    auto complete_once = [state, version = function.runner_version, runs = function.runs,
                          settings = function.inference_settings](const std::string& prompt,
                                                                  const std::string& grammar) {
        const auto runner = find_validated_candidate(state->current.device_mode, state->env);
        RunnerConfig used = state->current;
        double slowdown = 1.0;
        if (runs->fit_threads_to_idle) {
            const auto idle = platform::idle_processors(IDLE_SAMPLE_WINDOW);
            used.threads = threads_for_idle_processors(used.threads, idle);
            // The speed was measured on processors of its own; busy ones read the prompt slower.
            slowdown = busy_slowdown(state->current.threads, idle);
        }
        runs->threads = used.threads;
        *settings = used.to_dict();
        const auto speed = state->model_file.speeds.find(state->current.device_mode);
        runs->expected_speed =
            speed != state->model_file.speeds.end() ? std::optional(speed->second) : std::nullopt;
        runs->time_limit_seconds =
            slowdown * generation_time_limit(text::code_point_count(prompt),
                                             state->current.max_tokens, runs->expected_speed);
        RunnerWatch watch;
        watch.progress = runs->progress;
        CompletionResult result = run_watched_completion(
            prompt, state->model_file.path, used,
            runner ? std::optional(runner->path) : std::nullopt, state->cancel,
            runs->time_limit_seconds, state->env, grammar, watch);
        runs->reported_speed = result.speed;
        *version = runner ? runner_version(runner->runner_type, state->env) : std::string();
        return std::move(result.answer);
    };
    function.constrained_call = [state, complete_once, settings = function.inference_settings,
                                 warnings = function.runtime_warnings](const std::string& prompt,
                                                                       const std::string& grammar) {
        try {
            return complete_once(prompt, grammar);
        } catch (const GenerationError& error) {
            if (state->requested != "auto" || state->current.device_mode != "gpu" ||
                !runner_available("cpu", state->env)) {
                throw;
            }
            logging::get_logger("app.core.generation")
                .warning(std::string("Local AI GPU generation failed; retrying on CPU: ") +
                         error.what());
            warnings->push_back("GPU generation failed and was retried on CPU: " +
                                first_line(error.what()));
            state->current = RunnerConfig::cpu_baseline();
            *settings = state->current.to_dict();
        }
        return complete_once(prompt, grammar);
    };
    function.call = [constrained = function.constrained_call](const std::string& prompt) {
        return constrained(prompt, std::string());
    };
    return function;
}

}  // namespace clipwise::generation
