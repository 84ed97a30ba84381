#pragma once

// Transcripts as recognisers and editors leave them, for the readable-subtitle cutter: long talks
// with and without word timings and speakers, German with numbers, Chinese without blanks,
// recognised segments cut in mid-phrase, one long pasted segment; some with other limits.
// Deterministic, so that the cues they give can be compared byte for byte.

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/transcript.h"
#include "core/content/readable_subtitles.h"

namespace clipwise::test_support {

struct ReadableCase {
    std::string name;  // also the name of its expected SRT file
    Transcript transcript;
    content::ReadableSettings settings;
    bool blank_separated = true;  // words are told apart by blanks (not in Chinese)
};

std::vector<ReadableCase> readable_cases();

// Recognised segments as a long-form recogniser leaves them without word timings: hundreds of
// characters, cut in mid-phrase, with numbers, articles, speakers taking turns, a short answer,
// pauses, an empty segment and a word longer than a line.
Transcript long_untimed_segments();

// One segment of `words` words without word timings, spoken over `seconds_per_word` each:
// a pasted text or an imported transcript without timings, the cutter's longest run.
Transcript one_long_segment(std::size_t words, double seconds_per_word = 0.35);

}  // namespace clipwise::test_support
