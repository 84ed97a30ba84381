/*
 * Turns a transcript file into one export format. The parser checks the options and translates the
 * format name; the body then checks the destination, reads the transcript, puts in the speaker
 * names, builds the export and writes it. run_with_usage joins the two halves and turns their
 * exceptions into exit codes.
 */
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

constexpr const char* kUsage =
    "usage: clipwise export TRANSCRIPT.json --format txt|md|json|srt|vtt|csv|llm-txt|llm-json "
    "[--readable] [--speaker-names \"Speaker 1=Name,...\"] [--output FILE]\n"
    "--readable re-cuts srt and vtt subtitles into cues that can be read on screen.\n"
    "--speaker-names writes the given names in place of the speaker labels.\n";

struct Options {
    std::string input;
    std::string format;
    std::optional<std::string> output;
    bool readable = false;
    content::SpeakerNames speaker_names;
    bool help = false;
};

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    // The format stays as typed until the loop is over, so "--format xyz --help" prints the usage
    // instead of complaining about xyz.
    std::optional<std::string> format;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--readable") {
            options.readable = true;
        } else if (auto format_value = option_value(arguments, i, "--format")) {
            format = *format_value;
        } else if (auto names = option_value(arguments, i, "--speaker-names")) {
            try {
                options.speaker_names = content::parse_speaker_names(*names);
            } catch (const content::SpeakerNameError& error) {
                // run_with_usage catches only UsageError around the parser; a SpeakerNameError
                // that is not turned into one here would pass through run_export to its caller.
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
    // Help returns before the checks for required arguments, so --help works without a transcript
    // or a format.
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
    // This needs the translated name from the line before, not the one the user typed.
    check_readable_format(options.format, options.readable);
    if (options.output && options.output->empty()) {
        throw UsageError("--output needs a file name");
    }
    return options;
}

}  // namespace

int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run_with_usage<Options>(
        "export", kUsage, arguments, out, err, parse, [&](const Options& options) {
            check_output(options.output, {options.input}, "the export");
            // The names go into the transcript before the format is chosen, so the exporters need
            // not know about --speaker-names.
            const Transcript transcript = content::with_speaker_names(
                read_transcript_file(options.input), options.speaker_names);
            // The whole export is built in memory first, so an exporter that throws leaves an
            // existing output file untouched.
            const std::string exported =
                export_transcript(options.format, transcript, options.readable);
            write_output(exported, options.output, out);
        });
}

}  // namespace clipwise::cli
