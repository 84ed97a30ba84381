#include "cli/arguments.h"

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"

namespace clipwise::cli {

namespace {

// The parsed JSON of an input file, with the reason when there is none.
// `what` names the file ("transcript"), `kind` what it should be ("a transcript").
json::Json read_json_input(const std::string& path, const std::string& what,
                           const std::string& kind) {
    std::error_code ec;
    // With an error_code these checks do not throw std::filesystem's own exception; a path that
    // cannot be examined counts as absent and gets the message below.
    if (!std::filesystem::exists(path, ec)) {
        throw Error("Could not read the " + what + " " + path + ": there is no such file.");
    }
    if (std::filesystem::is_directory(path, ec)) {
        throw Error("Could not read the " + what + " " + path + ": it is a folder.");
    }
    const auto text = json::read_text_file(path);
    if (!text) {
        throw Error("Could not read the " + what + " " + path + ": the file cannot be opened.");
    }
    json::ParseFailure failure = json::ParseFailure::NotJson;
    const auto parsed = json::parse(*text, &failure);
    if (!parsed) {
        throw Error(path + " is not " + kind + ": " + json::failure_reason(failure) + ".");
    }
    return *parsed;
}

}  // namespace

std::optional<std::string> option_value(const std::vector<std::string>& arguments, std::size_t& i,
                                        const std::string& name) {
    const std::string& argument = arguments[i];
    // The argument after an exact match is taken as the value even when it starts with a dash.
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            throw UsageError(name + " needs a value");
        }
        // This leaves `i` on the value, so the caller's own ++i moves past it. With {"export",
        // "--format", "srt", "a.json"} and i = 1, the result is "srt" with i = 2, and the loop
        // goes on at "a.json".
        return arguments[++i];
    }
    // The "=" belongs to the prefix, so "--model-file=x" is not taken for "--model".
    // "--format=srt" gives the text from position 9, "srt"; "--format=" gives an empty string, not
    // nullopt, so a caller that needs text has to test for it.
    if (argument.starts_with(name + "=")) {
        return argument.substr(name.size() + 1);
    }
    return std::nullopt;
}

const std::map<std::string, std::string>& export_format_names() {
    // The values are also compared as literals in check_readable_format and export_transcript
    // ("SRT", "VTT") and passed on to content::export_as, so a changed spelling has to be changed
    // there too.
    static const std::map<std::string, std::string> names = {
        {"txt", "TXT"},
        {"md", "Markdown"},
        {"json", "JSON"},
        {"srt", "SRT"},
        {"vtt", "VTT"},
        {"csv", "CSV"},
        {"llm-txt", "LLM-ready TXT"},
        {"llm-json", "LLM-ready JSON"},
    };
    return names;
}

std::string export_format(const std::string& name) {
    const auto it = export_format_names().find(name);
    if (it == export_format_names().end()) {
        throw UsageError("unknown format " + name);
    }
    return it->second;
}

namespace {

double number_argument(const std::string& name, const std::string& value) {
    std::size_t used = 0;
    double number = 0.0;
    try {
        number = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || !std::isfinite(number)) {
        throw UsageError(name + " needs a number, not " + value);
    }
    return number;
}

std::size_t count_argument(const std::string& name, const std::string& value) {
    const double number = number_argument(name, value);
    if (number < 1 || number != std::floor(number) || number > 1000) {
        throw UsageError(name + " needs a whole number, not " + value);
    }
    return static_cast<std::size_t>(number);
}

}  // namespace

const char* const SUBTITLE_OPTIONS_USAGE =
    "Subtitle options (srt and vtt only):\n"
    "  --readable            re-cut the subtitles into cues that can be read on screen\n"
    "  --no-speaker-labels   cues without the speaker's label\n"
    "  --line-chars N        with --readable: characters per line, speaker label included "
    "(default 42)\n"
    "  --lines N             with --readable: lines per cue (default 2)\n"
    "  --min-cue SECONDS     with --readable: the shortest time a cue stays on screen "
    "(default 0.833)\n"
    "  --max-cue SECONDS     with --readable: the longest time a cue stays on screen "
    "(default 7)\n";

bool subtitle_option(const std::vector<std::string>& arguments, std::size_t& i,
                     SubtitleArguments& subtitles) {
    content::ReadableSettings& cues = subtitles.options.cues;
    const std::string& argument = arguments[i];
    if (argument == "--readable") {
        subtitles.options.readable = true;
    } else if (argument == "--no-speaker-labels") {
        cues.speaker_labels = false;
        subtitles.speaker_labels_given = true;
    } else if (auto chars = option_value(arguments, i, "--line-chars")) {
        cues.max_line_chars = count_argument("--line-chars", *chars);
        subtitles.cue_rules_given = true;
    } else if (auto lines = option_value(arguments, i, "--lines")) {
        cues.max_lines = count_argument("--lines", *lines);
        subtitles.cue_rules_given = true;
    } else if (auto shortest = option_value(arguments, i, "--min-cue")) {
        cues.min_cue_seconds = number_argument("--min-cue", *shortest);
        subtitles.cue_rules_given = true;
    } else if (auto longest = option_value(arguments, i, "--max-cue")) {
        cues.max_cue_seconds = number_argument("--max-cue", *longest);
        subtitles.cue_rules_given = true;
    } else {
        return false;
    }
    return true;
}

void check_subtitle_arguments(const std::string& format, const SubtitleArguments& subtitles) {
    const bool any =
        subtitles.options.readable || subtitles.cue_rules_given || subtitles.speaker_labels_given;
    if (any && !content::is_subtitle_format(format)) {
        throw UsageError("the subtitle options apply to the srt and vtt formats only");
    }
    if (subtitles.cue_rules_given && !subtitles.options.readable) {
        throw UsageError(
            "--line-chars, --lines, --min-cue and --max-cue are rules of --readable subtitles");
    }
    try {
        content::check_subtitle_options(subtitles.options);
    } catch (const content::SubtitleOptionsError& error) {
        throw UsageError(error.what());
    }
}

std::string export_transcript(const std::string& format, const Transcript& transcript,
                              const content::SubtitleOptions& subtitles) {
    return content::export_with_options(format, transcript, subtitles);
}

void check_output(const std::optional<std::string>& output,
                  const std::vector<std::optional<std::string>>& inputs, const std::string& what) {
    if (!output) {
        if (platform::standard_output_missing()) {
            throw Error("Standard output is closed, so " + what +
                        " would be lost. Give --output FILE to write it to a file.");
        }
        return;
    }
    for (const auto& input : inputs) {
        std::error_code ec;
        // An output that does not exist yet is no clash: equivalent then returns false or sets
        // `ec`, and neither throws. An input that is nullopt, such as settings that were not
        // given, is skipped.
        if (input && std::filesystem::equivalent(*output, *input, ec) && !ec) {
            throw Error("Will not write " + what + " to " + *output + ": it is the input file " +
                        *input + ", which would be lost. Choose another --output file.");
        }
    }
}

void write_output(const std::string& content, const std::optional<std::string>& output,
                  std::ostream& out, const std::string& what) {
    if (output) {
        write_file_atomic(*output, content);
        return;
    }
    write_standard_output(out, content, what);
}

void write_standard_output(std::ostream& out, std::string_view content, const std::string& what) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The flush comes before the test because a buffered write can seem to succeed and fail only
    // when the bytes leave the buffer.
    out.flush();
    if (!out) {
        throw Error("Could not write " + what + " to standard output" +
                    (platform::standard_output_missing()
                         ? ": it is closed. Give --output FILE to write it to a file."
                         : "."));
    }
}

Transcript read_transcript_file(const std::string& path) {
    const json::Json parsed = read_json_input(path, "transcript", "a transcript");
    // A transcript file has "meta" and "segments"; an object with neither is some other file,
    // and using it would silently give an empty transcript.
    if (!parsed.is_object() || (!parsed.contains("meta") && !parsed.contains("segments"))) {
        throw Error(path + " is not a transcript: it has no \"meta\" or \"segments\".");
    }
    return Transcript::from_dict(parsed);
}

content::ContentSettings read_settings_file(const std::optional<std::string>& path) {
    if (!path) {
        return {};
    }
    const json::Json parsed = read_json_input(*path, "content settings", "content settings");
    // Unlike a transcript, settings need no particular key, so an empty object {} passes.
    if (!parsed.is_object()) {
        throw Error(*path + " is not content settings: it is not a JSON object.");
    }
    return content::ContentSettings::from_dict(parsed);
}

}  // namespace clipwise::cli
