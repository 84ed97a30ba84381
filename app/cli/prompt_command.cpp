/*
 * Builds the master prompt from a transcript and optional content settings and prints it. There is
 * no --output option, so standard output is the only destination, and it is checked before the
 * inputs are read. Parsing and running are joined by run_with_usage, as in the export command.
 */
#include "cli/prompt_command.h"

#include <optional>

#include "cli/arguments.h"
#include "core/content/master_prompt.h"

namespace clipwise::cli {

namespace {

constexpr const char* kUsage =
    "usage: clipwise prompt TRANSCRIPT.json [--settings SETTINGS.json] [--no-transcript]\n"
    "SETTINGS.json holds content settings as presets store them; without it the defaults "
    "apply.\n";

struct Options {
    std::string input;
    std::optional<std::string> settings;
    // On by default; --no-transcript clears it, and it is passed unchanged to build_master_prompt.
    // The transcript file is required and read in both cases.
    bool include_transcript = true;
    bool help = false;
};

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--no-transcript") {
            options.include_transcript = false;
        } else if (auto settings = option_value(arguments, i, "--settings")) {
            options.settings = *settings;
        } else if (argument.starts_with("-") && argument != "-") {
            throw UsageError("unknown option " + argument);
        } else if (options.input.empty()) {
            options.input = argument;
        } else {
            throw UsageError("only one transcript can be used at a time");
        }
    }
    // With --help the missing transcript is no error, since the body never runs.
    if (!options.help && options.input.empty()) {
        throw UsageError("no transcript given");
    }
    return options;
}

}  // namespace

int run_prompt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run_with_usage<Options>(
        "prompt", kUsage, arguments, out, err, parse, [&](const Options& options) {
            // With no output file and no inputs to compare, this tests only whether standard
            // output is open.
            check_output(std::nullopt, {}, "the prompt");
            const Transcript transcript = read_transcript_file(options.input);
            const content::ContentSettings settings = read_settings_file(options.settings);
            // The line break is joined to the prompt before writing, so one call covers both and
            // reports a failure of either.
            write_standard_output(
                out,
                content::build_master_prompt(transcript, settings, options.include_transcript) +
                    "\n",
                "the prompt");
        });
}

}  // namespace clipwise::cli
