#pragma once

// The user's choices for subtitle exports (SRT and VTT): whether cues carry the speaker's label,
// and whether and how the transcript is re-cut into cues for the screen. The defaults give the
// exports as they were before these choices existed.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"

namespace clipwise::content {

struct SubtitleOptions {
    // Re-cut the transcript into cues that can be read on screen (by the rules in `cues`);
    // off, every segment is one cue.
    bool readable = false;
    // The cue rules of readable subtitles; `cues.speaker_labels` also decides, for every
    // subtitle export, whether a cue starts with its speaker's label.
    ReadableSettings cues;
};

// Bounds of the choices a user may make (inclusive).
inline constexpr std::size_t MIN_LINE_CHARS = 10;
inline constexpr std::size_t MAX_LINE_CHARS = 120;
inline constexpr std::size_t MIN_CUE_LINES = 1;
inline constexpr std::size_t MAX_CUE_LINES = 4;
inline constexpr double MIN_CUE_SECONDS_LOWEST = 0.2;
inline constexpr double MAX_CUE_SECONDS_HIGHEST = 30.0;

// Choices that cannot make subtitles.
class SubtitleOptionsError : public Error {
public:
    using Error::Error;
};

// Throws SubtitleOptionsError, naming the choice, when one is out of its bounds or the shortest
// cue is longer than the longest.
void check_subtitle_options(const SubtitleOptions& options);

// Whether the exporter's name is a subtitle format ("SRT", "VTT"), the formats the options
// apply to.
bool is_subtitle_format(std::string_view name);

// The named export of the transcript; SRT and VTT follow `options`, every other format is
// `export_as`'s. Throws UnknownExportFormat for a name that is not in the table.
std::string export_with_options(std::string_view name, const Transcript& transcript,
                                const SubtitleOptions& options,
                                const Provenance& ai_provenance = {});

// The options as the settings store them, and back (tolerant: a missing or wrong value takes
// its default, an out-of-bounds number is brought into its bounds).
json::Json subtitle_options_to_json(const SubtitleOptions& options);
SubtitleOptions subtitle_options_from_json(const json::Json& value);

}  // namespace clipwise::content
