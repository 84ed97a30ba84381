#pragma once

// Shared pieces of the batch commands' argument parsing.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/content/subtitle_options.h"

namespace clipwise::cli {

// Wrong usage; the command prints the message and its usage text and exits with 2.
class UsageError : public Error {
public:
    using Error::Error;
};

// The value of option `name` at position `i`, given as "--name value" or "--name=value"
// (advancing `i` past a separate value); nullopt when the argument is another one.
std::optional<std::string> option_value(const std::vector<std::string>& arguments, std::size_t& i,
                                        const std::string& name);

// Command-line names of the export formats ("txt", "md", ...) and the exporters' names.
const std::map<std::string, std::string>& export_format_names();

// The exporter's name for a command-line format name; throws UsageError for an unknown one.
std::string export_format(const std::string& name);

// The subtitle options a command was given, and which of them were named.
struct SubtitleArguments {
    content::SubtitleOptions options;
    bool cue_rules_given = false;       // --line-chars, --lines, --min-cue or --max-cue
    bool speaker_labels_given = false;  // --no-speaker-labels
};

// Reads the subtitle option at position `i` into `subtitles` (advancing `i` past a separate
// value): --readable, --no-speaker-labels, --line-chars N, --lines N, --min-cue SECONDS,
// --max-cue SECONDS. False when the argument is another one. Throws UsageError for a value that
// is not a number.
bool subtitle_option(const std::vector<std::string>& arguments, std::size_t& i,
                     SubtitleArguments& subtitles);

// The usage lines of the subtitle options, shared by the commands' --help.
extern const char* const SUBTITLE_OPTIONS_USAGE;

// Throws UsageError when subtitle options are given for a format other than SRT and VTT, cue
// rules without --readable, or a rule out of its bounds.
void check_subtitle_arguments(const std::string& format, const SubtitleArguments& subtitles);

// The export in `format` (an exporter's name); SRT and VTT follow the subtitle options.
std::string export_transcript(const std::string& format, const Transcript& transcript,
                              const content::SubtitleOptions& subtitles);

// Checks, before a command does its work, that its result has somewhere to go: `output` must
// not be one of the `inputs` (compared as files, so another spelling of the path, a link or a
// hard link counts too), and without `output` standard output must be open. `what` names the
// result in the message ("the export"). Throws Error.
void check_output(const std::optional<std::string>& output,
                  const std::vector<std::optional<std::string>>& inputs, const std::string& what);

// Writes `content` to `output` (replaced atomically; a device or pipe is written through) or,
// without one, to `out`. `what` names it in a message ("the export"). Throws Error.
void write_output(const std::string& content, const std::optional<std::string>& output,
                  std::ostream& out, const std::string& what = "the export");

// Writes `content` to standard output (`out`). Throws Error, saying when the stream is closed.
void write_standard_output(std::ostream& out, std::string_view content, const std::string& what);

// The frame every command shares: `parse` reads the arguments (its UsageError prints the message
// and `usage` to `err`, exit code 2); --help (`Options::help`) prints `usage` to `out`, exit 0;
// then `body` runs, and any error it throws is printed as "clipwise NAME: message", exit 1.
template <typename Options>
int run_with_usage(const std::string& name, const char* usage,
                   const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const std::function<Options(const std::vector<std::string>&)>& parse,
                   const std::function<void(const Options&)>& body) {
    Options options;
    try {
        options = parse(arguments);
    } catch (const UsageError& error) {
        err << "clipwise " << name << ": " << error.what() << "\n" << usage;
        return 2;
    }
    if (options.help) {
        out << usage;
        return 0;
    }
    try {
        body(options);
        return 0;
    } catch (const std::exception& error) {
        err << "clipwise " << name << ": " << error.what() << "\n";
        return 1;
    }
}

// A transcript in its JSON form. Throws Error when the file is missing, a folder, unreadable,
// not JSON, or an object with neither "meta" nor "segments".
Transcript read_transcript_file(const std::string& path);

// Content settings in their JSON form (as presets and projects store them); values inside are
// read tolerantly; no file gives the defaults. Throws Error when the file cannot be read or is
// not a JSON object.
content::ContentSettings read_settings_file(const std::optional<std::string>& path);

}  // namespace clipwise::cli
