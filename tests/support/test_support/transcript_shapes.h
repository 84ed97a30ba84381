#pragma once

// Transcripts shaped like real ones for the generation tests: a long talk that moves through
// several topics with a few striking moments spread over it, a short clip, a recording whose
// second half is silent. Deterministic, so that counts and times can be asserted.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/transcript.h"

namespace clipwise::test_support {

// A recognised segment as the engine gives it, with the leading blank of its text and its word
// timings: " Good morning and welcome." from 0.25 to 2.5 s, words at 0.25-0.6, 0.7-1.2,
// 1.4-1.6 and 1.7-2.5 s.
inline Segment recognised_greeting(std::optional<std::string> speaker = std::string("Speaker 1")) {
    return Segment{0.25, 2.5, " Good morning and welcome.", std::move(speaker),
                   std::vector<Word>{{" Good", 0.25, 0.6},
                                     {" morning", 0.7, 1.2},
                                     {" and", 1.4, 1.6},
                                     {" welcome.", 1.7, 2.5}}};
}

struct TalkShape {
    double minutes = 40.0;
    double segment_seconds = 6.0;  // each segment's length; segments follow without gaps
    // Speech stops after this share of the duration (1.0: speech throughout); the meta
    // duration still covers the whole recording.
    double speech_share = 1.0;
    bool speakers = false;  // alternate "Speaker 1" and "Speaker 2"
    std::string language = "en";
    std::string title = "Sourdough from scratch";
};

// A talk on baking sourdough bread: every few minutes a new topic (starter, flour, hydration,
// folding, shaping, proofing, scoring, baking, cooling, troubleshooting) with sentences that
// repeat the topic's words, and about every 90 seconds a segment with a question, an
// exclamation or a hook word ("never", "mistake", "secret", "why").
Transcript talk_transcript(const TalkShape& shape = {});

// Sentence of the talk at a segment index (for tests that need to know a segment's words).
std::string talk_sentence(std::size_t index, std::size_t segment_count);

}  // namespace clipwise::test_support
