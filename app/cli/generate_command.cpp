/*
 * Runs one text generation over a transcript and writes the result as JSON. The parser settles
 * what can be judged from the arguments alone; the body reads the transcript and settings, fills
 * in a missing device or model from the saved settings, and picks the model file. From that file
 * it makes a completion function, which generation::generate calls on to produce the outputs.
 * Progress goes to the error stream, so standard output carries nothing but the JSON.
 */
#include "cli/generate_command.h"

#include <algorithm>
#include <optional>

#include "cli/arguments.h"
#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/path_text.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/generation/generator.h"
#include "core/generation/readiness.h"
#include "core/generation/text_models.h"

namespace clipwise::cli {

namespace {

constexpr const char* kUsage =
    "usage: clipwise generate TRANSCRIPT.json [--settings SETTINGS.json] "
    "[--model-id ID | --model-file MODEL.gguf] [--device auto|cpu|gpu] [--no-grammar] "
    "[--output FILE]\n"
    "SETTINGS.json holds content settings as presets store them; without it the defaults "
    "apply.\n"
    "The installed text model runs only once local AI is ready (set up and checked in the "
    "window); --model-file runs the named GGUF file instead, recorded by its own SHA-256.\n"
    "The answer is held to the expected fields by a grammar; --no-grammar leaves it free, for a "
    "model that cannot follow one.\n";

// An empty optional means the option was not given, which matters for the device and the model id:
// the body then falls back to the saved setting. Defaults filled in here would hide that setting.
struct Options {
    std::string input;
    std::optional<std::string> settings;
    std::optional<std::string> model_id;
    std::optional<std::string> model_file;
    std::optional<std::string> device;
    std::optional<std::string> output;
    bool constrain_answers = true;
    bool help = false;
};

// Lists the ids in table order for the error message, so that the list follows generation::MODELS
// without a second copy to maintain.
std::string known_model_ids() {
    std::vector<std::string> ids;
    for (const generation::TextModel& model : generation::MODELS) {
        ids.push_back(model.model_id);
    }
    return text::join(ids, ", ");
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--no-grammar") {
            options.constrain_answers = false;
        } else if (auto settings = option_value(arguments, i, "--settings")) {
            options.settings = *settings;
        } else if (auto model_id = option_value(arguments, i, "--model-id")) {
            options.model_id = *model_id;
        } else if (auto model_file = option_value(arguments, i, "--model-file")) {
            options.model_file = *model_file;
        } else if (auto device = option_value(arguments, i, "--device")) {
            options.device = *device;
        } else if (auto output = option_value(arguments, i, "--output")) {
            options.output = *output;
        } else if (argument.starts_with("-") && argument != "-") {
            throw UsageError("unknown option " + argument);
        } else if (options.input.empty()) {
            options.input = argument;
        } else {
            throw UsageError("only one transcript can be used at a time");
        }
    }
    // From here on the checks look at the options as a whole and are skipped for --help; an
    // unknown option or a missing value has already thrown inside the loop.
    if (options.help) {
        return options;
    }
    if (options.input.empty()) {
        throw UsageError("no transcript given");
    }
    // Only a typed device is checked. Without --device the value comes later from the saved
    // setting, which does not pass through this test.
    if (options.device && *options.device != "auto" && *options.device != "cpu" &&
        *options.device != "gpu") {
        throw UsageError("unknown device " + *options.device + " (auto, cpu or gpu)");
    }
    if (options.model_id) {
        // The comparison is exact, upper and lower case included. An unknown id is refused here as
        // wrong usage, exit code 2, before a file is read.
        const bool known = std::any_of(generation::MODELS.begin(), generation::MODELS.end(),
                                       [&](const generation::TextModel& model) {
                                           return model.model_id == *options.model_id;
                                       });
        if (!known) {
            throw UsageError("unknown model id " + *options.model_id + " (" + known_model_ids() +
                             ")");
        }
    }
    // Each of the two options picks the model by itself, so neither could be given precedence
    // without silently ignoring the other.
    if (options.model_id && options.model_file) {
        throw UsageError("--model-id and --model-file cannot be used together");
    }
    if (options.model_file && options.model_file->empty()) {
        throw UsageError("--model-file needs a file name");
    }
    if (options.output && options.output->empty()) {
        throw UsageError("--output needs a file name");
    }
    return options;
}

// The user's choice in the settings file when it is text, else the fallback.
std::string setting_text(std::string_view key, const std::string& fallback) {
    const json::Json value = settings::get_setting(key, fallback);
    // The type is tested before the value is read as text. A number, a null or an empty string in
    // the settings gives the fallback, just as a missing key does.
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>()
                                                                  : fallback;
}

// The installed catalogue model, once local AI is ready for it on the device: the same check
// the window makes, so the provenance's pinned digest is that of the file that runs.
generation::ModelFile ready_model(const Options& options, const std::string& device) {
    // --model-id wins over the saved choice. The argument of value_or is evaluated in either case,
    // so the setting is read even when the option was given.
    const generation::TextModel& model =
        generation::get_model(options.model_id.value_or(setting_text("local_ai_model_id", "")));
    const generation::LlmStatus status = generation::resolve_status(model, device);
    // Any state other than READY ends the command with exit code 1, and status.detail gives the
    // user the reason. This has to come before installed_model_file, whose result goes straight to
    // the runner.
    if (status.state != generation::READY) {
        throw Error("Local AI is not ready for " + model.display_name + ": " + status.detail +
                    " Set it up in the window, or name a model file with --model-file.");
    }
    return generation::installed_model_file(model);
}

}  // namespace

int run_generate(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run_with_usage<Options>(
        "generate", kUsage, arguments, out, err, parse, [&](const Options& options) {
            // The settings file counts as an input too, so --output cannot replace it; when it was
            // not given, its nullopt is skipped by the check.
            check_output(options.output, {options.input, options.settings}, "the generation");
            const Transcript transcript = read_transcript_file(options.input);
            const content::ContentSettings settings = read_settings_file(options.settings);
            // The order is --device, then the saved mode, then "auto". The same value goes to the
            // readiness check and to the runner, so the model is checked for the device it will
            // run on.
            const std::string device =
                options.device.value_or(setting_text("local_ai_device_mode", "auto"));
            // Only the installed model goes through ready_model. A file named with --model-file
            // skips that check and needs no saved model choice.
            const generation::ModelFile model =
                options.model_file
                    ? generation::named_model_file(paths::from_utf8(*options.model_file))
                    : ready_model(options, device);

            generation::CompletionFunction complete =
                generation::runner_complete(model, std::nullopt, {}, device);
            // Clearing the constrained call is how --no-grammar takes effect, so it has to happen
            // before `complete` is handed to generate.
            if (!options.constrain_answers) {
                complete.constrained_call = nullptr;
            }
            const generation::GeneratedOutputs outputs = generation::generate(
                transcript, settings, complete, nullptr, std::nullopt,
                [&](const std::string& stage) { err << "clipwise generate: " << stage << "\n"; });

            // The file gets the JSON object through json::write_file, while on standard output the
            // dumped text is followed by a line break added here.
            if (options.output) {
                json::write_file(*options.output, outputs.to_dict());
            } else {
                write_standard_output(out, json::dump(outputs.to_dict()) + "\n", "the generation");
            }
        });
}

}  // namespace clipwise::cli
