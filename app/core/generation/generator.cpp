#include "core/generation/generator.h"

#include <algorithm>

#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/generation/answer_parsing.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/runner_pins.h"
#include "core/generation/text_rules.h"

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

GeneratedOutputs assemble(const OutputFields& fields, const std::vector<std::string>& warnings,
                          const TextModel* model, const content::ContentSettings& settings,
                          const Transcript& transcript, const Json& inference_settings) {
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
    outputs.model_name = model ? model->display_name : "";
    outputs.model_sha256 = model ? model->sha256 : "";
    outputs.model_path = model ? model_path(*model).string() : "";
    outputs.runner_version = LLAMA_RUNNER_PIN;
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
    const TextModel& used_model = model ? *model : get_model();
    const std::string prompt = build_generation_prompt(transcript, settings);
    const KeySet expected = expected_output_keys(settings);

    const int attempts = complete.retry_invalid ? 2 : 1;
    std::string attempt_prompt = prompt;
    CoercedAnswer coerced;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        report(progress, attempt == 1 ? STAGE_STARTING : STAGE_RETRYING);
        report(progress, STAGE_GENERATING);
        const std::string answer = strip_thinking(complete.call(attempt_prompt));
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
    return assemble(coerced.fields, warnings, &used_model, settings, transcript, used_settings);
}

CompletionFunction runner_complete(const TextModel* model,
                                   const std::optional<RunnerConfig>& config,
                                   const CancelFn& cancel, const std::string& device_mode,
                                   const RunnerEnvironment& env) {
    const TextModel& used_model = model ? *model : get_model();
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
                                      model_path(used_model), requested, cancel, env});

    CompletionFunction function;
    function.retry_invalid = true;
    function.inference_settings = std::make_shared<Json>(state->current.to_dict());
    function.runtime_warnings = std::make_shared<std::vector<std::string>>();
    function.call = [state, settings = function.inference_settings,
                     warnings = function.runtime_warnings](const std::string& prompt) {
        try {
            return run_completion(prompt, state->model_file, state->current, std::nullopt,
                                  state->cancel, 240.0, state->env);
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
        return run_completion(prompt, state->model_file, state->current, std::nullopt,
                              state->cancel, 240.0, state->env);
    };
    return function;
}

}  // namespace clipwise::generation
