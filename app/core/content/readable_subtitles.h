#pragma once

// Subtitles people can read: the transcript re-cut into cues for the screen. Recognised
// segments are often far too long for one cue and end in the middle of a phrase; this module
// cuts at the places a subtitler would (after a sentence, after a comma, before a conjunction or
// preposition, never after an article or inside a number), keeps every cue within a few lines
// of bounded length and a readable duration, and times the cues from the word timings.
// Segments without word timings (typed or edited lines) are timed in proportion to their
// characters.

#include <cstddef>
#include <string>

#include "core/base/transcript.h"

namespace clipwise::content {

struct ReadableSettings {
    std::size_t max_line_chars = 42;     // code points, a speaker prefix included
    std::size_t max_lines = 2;           // lines per cue
    double min_cue_seconds = 5.0 / 6.0;  // shortest time a cue stays on screen
    double max_cue_seconds = 7.0;        // longest time a cue stays on screen
    double max_chars_per_second = 20.0;  // reading speed, kept where the words allow it
    double max_pause_seconds = 1.5;      // a longer silence always ends a cue
    // The cue text starts with the speaker's label ("Speaker 1: "); off, the label takes no room
    // on screen (the cues still never span a speaker change).
    bool speaker_labels = true;
};

// The transcript re-cut into cues: one segment per cue, its lines joined by LF, its speaker the
// speaker of all its words. A cue never spans a speaker change or a longer pause, cues do not
// overlap, and the metadata is kept. Segments without words are timed by their characters.
Transcript readable_transcript(const Transcript& transcript, const ReadableSettings& settings = {});

// The transcript with no speaker on any segment, for subtitles without speaker labels.
Transcript without_speaker_labels(Transcript transcript);

// The SRT and VTT exports of the re-cut transcript (without labels when the settings say so).
std::string export_srt_readable(const Transcript& transcript,
                                const ReadableSettings& settings = {});
std::string export_vtt_readable(const Transcript& transcript,
                                const ReadableSettings& settings = {});

}  // namespace clipwise::content
