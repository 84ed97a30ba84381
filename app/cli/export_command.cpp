#include "cli/export_command.h"

#include <filesystem>
#include <optional>

#include "cli/arguments.h"
#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/speaker_names.h"

namespace clipwise::cli {

namespace {

std::string usage() {
    return std::string(
               "usage: clipwise export TRANSCRIPT.json --format "
               "txt|md|json|srt|vtt|csv|llm-txt|llm-json\n"
               "                       [--readable] [--no-speaker-labels] [--line-chars N] "
               "[--lines N]\n"
               "                       [--min-cue SECONDS] [--max-cue SECONDS]\n"
               "                       [--speaker-names \"Speaker 1=Name,...\"] [--output FILE]\n"
               "--speaker-names writes the given names in place of the speaker labels.\n") +
           SUBTITLE_OPTIONS_USAGE;
}

struct Options {
    std::string input;
    std::string format;
    std::optional<std::string> output;
    SubtitleArguments subtitles;
    content::SpeakerNames speaker_names;
    bool help = false;
};

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    std::optional<std::string> format;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (subtitle_option(arguments, i, options.subtitles)) {
            continue;
        } else if (auto format_value = option_value(arguments, i, "--format")) {
            format = *format_value;
        } else if (auto names = option_value(arguments, i, "--speaker-names")) {
            try {
                options.speaker_names = content::parse_speaker_names(*names);
            } catch (const content::SpeakerNameError& error) {
                throw UsageError(std::string("--speaker-names: ") + error.what());
            }
        } else if (auto output_value = option_value(arguments, i, "--output")) {
            options.output = *output_value;
        } else if (argument.starts_with("-") && argument != "-") {
            throw UsageError("unknown option " + argument);
        } else if (options.input.empty()) {
            options.input = argument;
        } else {
            throw UsageError("only one transcript can be exported at a time");
        }
    }
    if (options.help) {
        return options;
    }
    if (options.input.empty()) {
        throw UsageError("no transcript given");
    }
    if (!format) {
        throw UsageError("no --format given");
    }
    options.format = export_format(*format);
    check_subtitle_arguments(options.format, options.subtitles);
    if (options.output && options.output->empty()) {
        throw UsageError("--output needs a file name");
    }
    return options;
}

}  // namespace

int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const std::string text = usage();
    return run_with_usage<Options>(
        "export", text.c_str(), arguments, out, err, parse, [&](const Options& options) {
            check_output(options.output, {options.input}, "the export");
            const Transcript transcript = content::with_speaker_names(
                read_transcript_file(options.input), options.speaker_names);
            const std::string exported =
                export_transcript(options.format, transcript, options.subtitles.options);
            write_output(exported, options.output, out);
        });
}

}  // namespace clipwise::cli
