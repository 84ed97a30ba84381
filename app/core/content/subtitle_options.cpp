#include "core/content/subtitle_options.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace clipwise::content {

namespace {

std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

double number_or(const json::Json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return fallback;
    }
    const double value = it->get<double>();
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

void check_subtitle_options(const SubtitleOptions& options) {
    const ReadableSettings& cues = options.cues;
    if (cues.max_line_chars < MIN_LINE_CHARS || cues.max_line_chars > MAX_LINE_CHARS) {
        throw SubtitleOptionsError("Characters per line must be between " +
                                   std::to_string(MIN_LINE_CHARS) + " and " +
                                   std::to_string(MAX_LINE_CHARS) + ".");
    }
    if (cues.max_lines < MIN_CUE_LINES || cues.max_lines > MAX_CUE_LINES) {
        throw SubtitleOptionsError("Lines per cue must be between " +
                                   std::to_string(MIN_CUE_LINES) + " and " +
                                   std::to_string(MAX_CUE_LINES) + ".");
    }
    // Written so that a NaN fails as well.
    if (!(cues.min_cue_seconds >= MIN_CUE_SECONDS_LOWEST)) {
        throw SubtitleOptionsError("The shortest cue must last at least " +
                                   seconds_text(MIN_CUE_SECONDS_LOWEST) + " seconds.");
    }
    if (!(cues.max_cue_seconds <= MAX_CUE_SECONDS_HIGHEST)) {
        throw SubtitleOptionsError("The longest cue may last at most " +
                                   seconds_text(MAX_CUE_SECONDS_HIGHEST) + " seconds.");
    }
    if (!(cues.min_cue_seconds <= cues.max_cue_seconds)) {
        throw SubtitleOptionsError("The shortest cue (" + seconds_text(cues.min_cue_seconds) +
                                   " s) is longer than the longest (" +
                                   seconds_text(cues.max_cue_seconds) + " s).");
    }
}

bool is_subtitle_format(std::string_view name) {
    return name == "SRT" || name == "VTT";
}

std::string export_with_options(std::string_view name, const Transcript& transcript,
                                const SubtitleOptions& options, const Provenance& ai_provenance) {
    if (!is_subtitle_format(name)) {
        return export_as(name, transcript, ai_provenance);
    }
    if (options.readable) {
        return name == "SRT" ? export_srt_readable(transcript, options.cues)
                             : export_vtt_readable(transcript, options.cues);
    }
    if (!options.cues.speaker_labels) {
        return export_as(name, without_speaker_labels(transcript));
    }
    return export_as(name, transcript);
}

json::Json subtitle_options_to_json(const SubtitleOptions& options) {
    json::Json value = json::Json::object();
    value["readable"] = options.readable;
    value["speaker_labels"] = options.cues.speaker_labels;
    value["line_chars"] = options.cues.max_line_chars;
    value["lines"] = options.cues.max_lines;
    value["min_cue_seconds"] = options.cues.min_cue_seconds;
    value["max_cue_seconds"] = options.cues.max_cue_seconds;
    return value;
}

SubtitleOptions subtitle_options_from_json(const json::Json& value) {
    SubtitleOptions options;
    if (!value.is_object()) {
        return options;
    }
    ReadableSettings& cues = options.cues;
    if (const auto it = value.find("readable"); it != value.end() && it->is_boolean()) {
        options.readable = it->get<bool>();
    }
    if (const auto it = value.find("speaker_labels"); it != value.end() && it->is_boolean()) {
        cues.speaker_labels = it->get<bool>();
    }
    const auto whole = [&](const char* key, std::size_t fallback, std::size_t low,
                           std::size_t high) {
        const double number = std::round(number_or(value, key, static_cast<double>(fallback)));
        return static_cast<std::size_t>(
            std::clamp(number, static_cast<double>(low), static_cast<double>(high)));
    };
    cues.max_line_chars = whole("line_chars", cues.max_line_chars, MIN_LINE_CHARS, MAX_LINE_CHARS);
    cues.max_lines = whole("lines", cues.max_lines, MIN_CUE_LINES, MAX_CUE_LINES);
    cues.max_cue_seconds = std::clamp(number_or(value, "max_cue_seconds", cues.max_cue_seconds),
                                      MIN_CUE_SECONDS_LOWEST, MAX_CUE_SECONDS_HIGHEST);
    cues.min_cue_seconds = std::clamp(number_or(value, "min_cue_seconds", cues.min_cue_seconds),
                                      MIN_CUE_SECONDS_LOWEST, cues.max_cue_seconds);
    return options;
}

}  // namespace clipwise::content
