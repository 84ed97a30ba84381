#pragma once

// Subtitle files as a real reader sees them (ffprobe's packets), and the checks that a re-cut
// transcript keeps every limit of readable subtitles.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/transcript.h"
#include "core/content/readable_subtitles.h"

namespace clipwise::test_support {

struct SubtitleCue {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    bool operator==(const SubtitleCue&) const = default;
    friend void PrintTo(const SubtitleCue& cue, std::ostream* out) {
        *out << cue.start_ms << "-" << cue.end_ms << " \"" << cue.text << "\"";
    }
};

// The cues of an SRT or VTT file in the order ffprobe reads them, times in milliseconds.
std::vector<SubtitleCue> read_cues_with_ffprobe(const std::filesystem::path& file);

// Checks with gtest expectations that `cues` (from `readable_transcript(source, settings)`)
// hold every word of `source` in order and keep every limit of `settings`: lines per cue and
// characters per line, cue durations, reading speed where the gaps allow it, no overlap, no cue
// across a speaker change or a long pause, and no cut after an article or inside a number.
// Words are told apart by blanks, so the source must be written with blanks between words.
void expect_readable_cues(const Transcript& source, const Transcript& cues,
                          const content::ReadableSettings& settings = {});

}  // namespace clipwise::test_support
