#include "cli/export_command.h"

#include <filesystem>
#include <optional>

#include "cli/arguments.h"
#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/exporters.h"

namespace clipwise::cli {

namespace {

constexpr const char* kUsage =
    "usage: clipwise export TRANSCRIPT.json --format txt|md|json|srt|vtt|csv|llm-txt|llm-json "
    "[--output FILE]\n";

struct Options {
    std::string input;
    std::string format;
    std::optional<std::string> output;
    bool help = false;
};

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    std::optional<std::string> format;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (auto format_value = option_value(arguments, i, "--format")) {
            format = *format_value;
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
    if (options.output && options.output->empty()) {
        throw UsageError("--output needs a file name");
    }
    return options;
}

}  // namespace

int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run_with_usage<Options>(
        "export", kUsage, arguments, out, err, parse, [&](const Options& options) {
            const Transcript transcript = read_transcript_file(options.input);
            const std::string exported = content::export_as(options.format, transcript);
            write_output(exported, options.output, out);
        });
}

}  // namespace clipwise::cli
