#include "core/generation/generator.h"

#include <algorithm>

#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/generation/answer_grammar.h"
#include "core/generation/answer_parsing.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/runner_pins.h"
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
    return ModelFile{.model_id = model.model_id,
                     .name = model.display_name,
                     .sha256 = model.sha256,
                     .path = model_path(model)};
}

ModelFile named_model_file(const std::filesystem::path& file, const CancelFn& cancel) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw GenerationError("Local AI model file was not found.");
    }
    net::DigestHooks hooks;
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
                         .path = absolute};
    } catch (const GenerationCancelled&) {
        throw;
    } catch (const std::exception& error) {
        throw GenerationError(error.what());
    }
}

std::string runner_version(std::string_view runner_type, const RunnerEnvironment& env) {
    return env.pins ? env.pins->release(runner_type).tag : std::string();
}

GeneratedOutputs assemble(const OutputFields& fields, const std::vector<std::string>& warnings,
                          const ModelFile* model, const content::ContentSettings& settings,
                          const Transcript& transcript, const Json& inference_settings,
                          const std::string& runner_version) {
    GeneratedOutputs outputs = fields;
    // A fresh record: identity and times are new, whatever the fields came with.
    const GeneratedOutputs fresh;
    outputs.created = fresh.created;
    outputs.generated_at = fresh.generated_at;
    outputs.generation_id = fresh.generation_id;
    outputs.source_generation_id.clear();
    outputs.edited_at.clear();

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
    outputs.inference_settings =
        inference_settings.is_object() ? inference_settings : Json::object();
    outputs.transcript_coverage = coverage;
    outputs.prompt_version = PROMPT_VERSION;
    outputs.transcript_revision = transcript_revision(transcript);

    outputs.ai_generated = true;
    outputs.ai_model = !outputs.model_name.empty() ? outputs.model_name : outputs.model_id;
    outputs.ai_model_version =
        !outputs.model_sha256.empty() ? outputs.model_sha256 : outputs.runner_version;
    outputs.generated_at = outputs.created;
    const auto device = outputs.inference_settings.find("device_mode");
    outputs.device_mode =
        device != outputs.inference_settings.end() ? json_text(*device) : std::string();
    outputs.source_transcript_revision = outputs.transcript_revision;
    outputs.human_review_required = true;
    return outputs;
}

GeneratedOutputs generate(const Transcript& transcript, const content::ContentSettings& settings,
                          const CompletionFunction& complete, const TextModel* model,
                          const std::optional<Json>& inference_settings, const StatusFn& progress) {
    if (transcript.segments.empty()) {
        throw GenerationParseError("No transcript to generate from.");
    }
    report(progress, STAGE_PREPARING);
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

    const int attempts = complete.retry_invalid ? 2 : 1;
    std::string attempt_prompt = prompt;
    CoercedAnswer coerced;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        report(progress, attempt == 1 ? STAGE_STARTING : STAGE_RETRYING);
        report(progress, STAGE_GENERATING);
        const std::string answer = strip_thinking(ask(attempt_prompt));
        report(progress, STAGE_VALIDATING);
        try {
            coerced = _coerce(parse_answer(answer, expected), transcript, settings);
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
            attempt_prompt = correction_prompt(prompt, error.what());
        }
    }

    std::vector<std::string> warnings = std::move(coerced.warnings);
    const std::vector<std::string> empty = _empty_expected_fields(coerced.fields, expected);
    if (!empty.empty()) {
        warnings.push_back("The model returned no usable content for: " + text::join(empty, ", ") +
                           ". Regenerate or fill these fields manually.");
    }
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
        std::filesystem::path model_file;
        std::string requested;
        CancelFn cancel;
        RunnerEnvironment env;
    };
    auto state =
        std::make_shared<State>(State{config ? *config : RunnerConfig::for_device(requested, env),
                                      model_file.path, requested, cancel, env});

    CompletionFunction function;
    function.retry_invalid = true;
    function.inference_settings = std::make_shared<Json>(state->current.to_dict());
    function.runtime_warnings = std::make_shared<std::vector<std::string>>();
    function.model_file = model_file;
    function.runner_version = std::make_shared<std::string>();
    // The runner of the configuration's device, named in the provenance once it has answered.
    auto complete_once = [state, version = function.runner_version](const std::string& prompt,
                                                                    const std::string& grammar) {
        const auto runner = find_validated_candidate(state->current.device_mode, state->env);
        std::string answer = run_completion(prompt, state->model_file, state->current,
                                            runner ? std::optional(runner->path) : std::nullopt,
                                            state->cancel, 240.0, state->env, grammar);
        *version = runner ? runner_version(runner->runner_type, state->env) : std::string();
        return answer;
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
