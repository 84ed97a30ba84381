/*
 * Reads option values and input files for the batch commands, and puts their results in a file or
 * on standard output. A command's parser calls option_value for each option it knows, and its body
 * calls check_output before reading its inputs, so that a result with nowhere to go is noticed
 * before the work is done. Wrong usage is thrown as UsageError and a bad file as plain Error; the
 * callers turn the two into exit codes 2 and 1. Apart from the constant format table, nothing here
 * is kept between calls.
 */
#include "cli/arguments.h"

#include <filesystem>
#include <ostream>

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

void check_readable_format(const std::string& format, bool readable) {
    // `format` is the exporter's name, so export_format has to run first: a lower-case "srt" would
    // be refused here.
    if (readable && format != "SRT" && format != "VTT") {
        throw UsageError("--readable applies to the srt and vtt formats only");
    }
}

std::string export_transcript(const std::string& format, const Transcript& transcript,
                              bool readable) {
    // `readable` has no effect on the other formats, which is why the commands call
    // check_readable_format while parsing.
    if (readable && format == "SRT") {
        return content::export_srt_readable(transcript);
    }
    if (readable && format == "VTT") {
        return content::export_vtt_readable(transcript);
    }
    return content::export_as(format, transcript);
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
