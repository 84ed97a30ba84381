#pragma once

// A transcript as the complete text of one export file: plain text, Markdown, the transcript's
// own JSON form, SRT and WebVTT subtitles, CSV, and two "LLM-ready" formats for pasting into a
// chat model. Pure functions: nothing here touches files, settings or the interface. The
// caller writes the text as UTF-8 without byte-order mark and without converting line breaks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"

namespace clipwise::content {

// A display name that is not in the format table.
class UnknownExportFormat : public Error {
public:
    using Error::Error;
};

// The provenance of the latest local generation (an ordered object of text and boolean
// values), copied into the LLM-ready formats in its own key order. Absent and empty are alike.
using Provenance = std::optional<json::Json>;

std::string export_txt(const Transcript& transcript);
std::string export_markdown(const Transcript& transcript);
std::string export_json(const Transcript& transcript);
std::string export_srt(const Transcript& transcript);
std::string export_vtt(const Transcript& transcript);
std::string export_csv(const Transcript& transcript);
std::string export_llm_txt(const Transcript& transcript, const Provenance& ai_provenance = {});
std::string export_llm_json(const Transcript& transcript, const Provenance& ai_provenance = {});

struct ExportFormat {
    std::string_view name;       // display name, shown unchanged in every language
    std::string_view extension;  // without the dot; "txt" and "json" are shared by two formats
    std::string (*exporter)(const Transcript&, const Provenance&) = nullptr;
    bool takes_provenance = false;
};

// In the order of the export page's format list.
inline const std::vector<ExportFormat> EXPORTERS = {
    {"TXT", "txt", [](const Transcript& t, const Provenance&) { return export_txt(t); }},
    {"Markdown", "md", [](const Transcript& t, const Provenance&) { return export_markdown(t); }},
    {"JSON", "json", [](const Transcript& t, const Provenance&) { return export_json(t); }},
    {"SRT", "srt", [](const Transcript& t, const Provenance&) { return export_srt(t); }},
    {"VTT", "vtt", [](const Transcript& t, const Provenance&) { return export_vtt(t); }},
    {"CSV", "csv", [](const Transcript& t, const Provenance&) { return export_csv(t); }},
    {"LLM-ready TXT", "txt", export_llm_txt, true},
    {"LLM-ready JSON", "json", export_llm_json, true},
};

// Runs the named exporter; the provenance reaches only the two LLM-ready formats. Throws
// UnknownExportFormat for a name that is not in the table.
std::string export_as(std::string_view name, const Transcript& transcript,
                      const Provenance& ai_provenance = {});
// The extension of a display name, without the dot. Throws UnknownExportFormat.
std::string extension_for(std::string_view name);

}  // namespace clipwise::content
