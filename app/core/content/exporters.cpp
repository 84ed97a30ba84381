#include "core/content/exporters.h"

#include <algorithm>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/base/timecode.h"

namespace clipwise::content {

namespace {

using timecode::format_timestamp;

std::string or_dash(const std::string& value) {
    return value.empty() ? std::string("-") : value;
}

void append_line(std::string& out, std::string_view line) {
    out.append(line);
    out.push_back('\n');
}

// Label, colon, blank, value: shared by the TXT header and the Markdown table.
std::vector<std::string> _meta_lines(const Transcript& transcript) {
    const auto& meta = transcript.meta;
    return {
        "Source: " + or_dash(meta.source),
        "Language: " + or_dash(meta.language),
        "Duration: " + format_timestamp(transcript.duration()),
        "Model: " + or_dash(meta.model),
        "Quality: " + or_dash(meta.quality),
        std::string("Speaker detection: ") + (transcript.has_speakers() ? "on" : "off"),
        "Created: " + (meta.created.empty() ? clock::local_timestamp() : meta.created),
    };
}

// What ends a subtitle cue early: a blank line (ffmpeg drops the rest of a WebVTT file after
// one), and a line holding "-->", which SRT readers take for the timing line of a new cue and
// WebVTT readers refuse inside a cue. A text or a speaker name may hold either, typed or pasted
// by the user. So a cue keeps only the lines of its text that hold more than blanks, joined by
// LF; a speaker name becomes one line, its line breaks blanks; and in the whole cue text a run
// of hyphens directly before ">" becomes one ("-->" reads "->"). Texts without line breaks or
// arrows are written unchanged.

// The lines of `text` (split at CR and LF) that hold more than blanks and tabs, joined by
// `separator`.
std::string non_blank_lines(std::string_view text, std::string_view separator) {
    if (text.find_first_of("\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string joined;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            if (!joined.empty()) {
                joined.append(separator);
            }
            joined.append(line);
        }
        pos = end + 1;
    }
    return joined;
}

std::string without_cue_arrows(std::string text) {
    if (text.find("-->") == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '>') {
            while (out.size() >= 2 && out.back() == '-' && out[out.size() - 2] == '-') {
                out.pop_back();
            }
        }
        out.push_back(c);
    }
    return out;
}

std::string cue_text(const Segment& segment, std::string_view speaker_prefix,
                     std::string_view speaker_suffix) {
    std::string cue = non_blank_lines(text::trim(segment.text), "\n");
    if (segment.has_speaker()) {
        cue = std::string(speaker_prefix) + non_blank_lines(*segment.speaker, " ") +
              std::string(speaker_suffix) + cue;
    }
    return without_cue_arrows(std::move(cue));
}

// A spreadsheet opened on a CSV file runs a cell that starts with "=", "+", "-" or "@" (or a
// tab or CR before one) as a formula, which can reach outside the sheet. Text cells that start
// so get a leading apostrophe, which spreadsheets show as text and hide (the OWASP advice for
// CSV injection); every other cell is written unchanged.
std::string csv_text(const std::string& value) {
    if (!value.empty() &&
        std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
        return "'" + value;
    }
    return value;
}

// RFC 4180 quoting: only fields holding a comma, a double quote, CR or LF, quotes doubled.
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string seconds_3(double seconds) {
    return decimal::plain(decimal::round_places(seconds, 3));
}

std::string provenance_value(const json::Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    return json::dump(value, -1);
}

bool has_provenance(const Provenance& provenance) {
    return provenance && provenance->is_object() && !provenance->empty();
}

const ExportFormat& find_format(std::string_view name) {
    const auto& table = EXPORTERS;
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const ExportFormat& format) { return format.name == name; });
    if (it == table.end()) {
        throw UnknownExportFormat("Unknown export format: " + std::string(name));
    }
    return *it;
}

}  // namespace

std::string export_txt(const Transcript& transcript) {
    std::string out;
    append_line(out, "Corvane Clipwise \u2014 Transcript");
    append_line(out, std::string(40, '='));
    for (const auto& line : _meta_lines(transcript)) {
        append_line(out, line);
    }
    append_line(out, "");
    append_line(out, std::string(40, '-'));
    append_line(out, "");
    for (const auto& segment : transcript.segments) {
        append_line(out, segment.label());
    }
    return out;
}

std::string export_markdown(const Transcript& transcript) {
    std::string out = "# Transcript";
    if (!transcript.meta.title.empty()) {
        out += " \u2014 " + transcript.meta.title;
    }
    out.push_back('\n');
    append_line(out, "");
    append_line(out, "| Field | Value |");
    append_line(out, "| --- | --- |");
    for (const auto& line : _meta_lines(transcript)) {
        const auto colon = line.find(':');
        append_line(out, "| " + text::trim(std::string_view(line).substr(0, colon)) + " | " +
                             text::trim(std::string_view(line).substr(colon + 1)) + " |");
    }
    append_line(out, "");
    append_line(out, "## Segments");
    append_line(out, "");
    for (const auto& segment : transcript.segments) {
        std::string line = "- `[" + format_timestamp(segment.start) + " - " +
                           format_timestamp(segment.end) + "]` ";
        if (segment.has_speaker()) {
            line += "**" + *segment.speaker + ":** ";
        }
        append_line(out, line + text::trim(segment.text));
    }
    return out;
}

std::string export_json(const Transcript& transcript) {
    // The export keeps the form it always had; word timings live in the project only.
    return transcript.to_json(2, false);
}

std::string export_srt(const Transcript& transcript) {
    std::string out;
    std::size_t number = 0;
    for (const auto& segment : transcript.segments) {
        if (number > 0) {
            out.push_back('\n');
        }
        append_line(out, std::to_string(++number));
        append_line(out, timecode::srt_timestamp(segment.start) + " --> " +
                             timecode::srt_timestamp(segment.end));
        append_line(out, cue_text(segment, "", ": "));
    }
    return out;
}

std::string export_vtt(const Transcript& transcript) {
    std::string out = "WEBVTT\n";
    std::size_t number = 0;
    for (const auto& segment : transcript.segments) {
        out.push_back('\n');
        append_line(out, std::to_string(++number));
        append_line(out, timecode::vtt_timestamp(segment.start) + " --> " +
                             timecode::vtt_timestamp(segment.end));
        append_line(out, cue_text(segment, "<v ", ">"));
    }
    return out;
}

std::string export_csv(const Transcript& transcript) {
    std::string out = "start,end,start_timecode,end_timecode,speaker,text\r\n";
    for (const auto& segment : transcript.segments) {
        out += seconds_3(segment.start) + "," + seconds_3(segment.end) + "," +
               format_timestamp(segment.start) + "," + format_timestamp(segment.end) + "," +
               csv_field(csv_text(segment.has_speaker() ? *segment.speaker : std::string())) + "," +
               csv_field(csv_text(text::trim(segment.text))) + "\r\n";
    }
    return out;
}

std::string export_llm_txt(const Transcript& transcript, const Provenance& ai_provenance) {
    const auto& meta = transcript.meta;
    std::string out;
    append_line(out, "# TRANSCRIPT FOR LLM ANALYSIS");
    append_line(out, "Source: " + or_dash(meta.source));
    append_line(out, "Language: " + or_dash(meta.language));
    append_line(out, "Duration: " + format_timestamp(transcript.duration()));
    append_line(out, "Segments: " + std::to_string(transcript.segments.size()));
    append_line(out, std::string("Speaker labels: ") + (transcript.has_speakers() ? "yes" : "no"));
    append_line(out,
                "Speech recognition: automated local Whisper transcription (not generative "
                "creative output)");
    if (has_provenance(ai_provenance)) {
        append_line(out, "");
        append_line(out, "## RELATED LOCAL-AI DRAFT PROVENANCE");
        for (const auto& [key, value] : ai_provenance->items()) {
            append_line(out, key + ": " + provenance_value(value));
        }
    }
    append_line(out, "");
    append_line(out, "## TRANSCRIPT");
    for (const auto& segment : transcript.segments) {
        std::string line =
            "[" + format_timestamp(segment.start) + "-" + format_timestamp(segment.end) + "] ";
        if (segment.has_speaker()) {
            line += *segment.speaker + ": ";
        }
        append_line(out, line + text::trim(segment.text));
    }
    return out;
}

std::string export_llm_json(const Transcript& transcript, const Provenance& ai_provenance) {
    const auto& meta = transcript.meta;
    const double duration = transcript.duration();
    json::Json metadata = json::Json::object();
    metadata["source"] = meta.source;
    metadata["language"] = meta.language;
    metadata["duration_seconds"] = decimal::round_places(duration, 2);
    metadata["duration_timecode"] = format_timestamp(duration);
    metadata["model"] = meta.model;
    metadata["created"] = meta.created;
    metadata["has_speakers"] = transcript.has_speakers();
    metadata["segment_count"] = transcript.segments.size();
    metadata["speech_recognition"] =
        "automated local Whisper transcription; not generative creative output";

    json::Json segments = json::Json::array();
    for (const auto& segment : transcript.segments) {
        json::Json item = json::Json::object();
        item["start"] = decimal::round_places(segment.start, 3);
        item["end"] = decimal::round_places(segment.end, 3);
        item["start_timecode"] = format_timestamp(segment.start);
        item["end_timecode"] = format_timestamp(segment.end);
        item["speaker"] = segment.speaker ? json::Json(*segment.speaker) : json::Json(nullptr);
        item["text"] = text::trim(segment.text);
        segments.push_back(std::move(item));
    }

    json::Json document = json::Json::object();
    document["metadata"] = std::move(metadata);
    document["segments"] = std::move(segments);
    if (has_provenance(ai_provenance)) {
        document["related_local_ai_draft_provenance"] = *ai_provenance;
    }
    return json::dump(document, 2);
}

std::string export_as(std::string_view name, const Transcript& transcript,
                      const Provenance& ai_provenance) {
    const ExportFormat& format = find_format(name);
    return format.exporter(transcript, format.takes_provenance ? ai_provenance : Provenance{});
}

std::string extension_for(std::string_view name) {
    return std::string(find_format(name).extension);
}

}  // namespace clipwise::content
