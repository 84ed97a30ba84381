#pragma once

// Scoring speaker labels against reference turns: the diarization error rate (missed speech,
// false alarms and speaker confusion over the reference speech, with the best one-to-one
// mapping of found speakers onto reference speakers), with an optional no-score collar around
// every reference boundary, as the usual scoring tools count it. Reference turns are read from
// RTTM files.

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/transcript.h"
#include "core/speech/diarization.h"

namespace clipwise::test_support {

struct LabelledTurn {
    double start = 0.0;  // seconds
    double end = 0.0;
    std::string speaker;
};

struct ErrorRate {
    double scored = 0.0;  // seconds of reference speech scored (overlap counted per speaker)
    double missed = 0.0;
    double false_alarm = 0.0;
    double confusion = 0.0;
    // (missed + false alarm + confusion) / scored, as a fraction.
    double rate() const { return scored > 0.0 ? (missed + false_alarm + confusion) / scored : 0.0; }
};

// The "SPEAKER" lines of an RTTM file (start and duration in seconds, the speaker's name).
std::vector<LabelledTurn> read_rttm(const std::filesystem::path& path);

// Turns of advanced diarization, named by their cluster index.
std::vector<LabelledTurn> labelled(const std::vector<speech::SpeakerTurn>& turns);
// The speaker labels of a transcript: each word of a segment with word timings, else the segment.
std::vector<LabelledTurn> labelled(const std::vector<Segment>& segments);

// Only the parts of the turns that lie within [from, to), shifted by -from.
std::vector<LabelledTurn> window(const std::vector<LabelledTurn>& turns, double from, double to);

// The share of the words (of segments with word timings) whose speaker label is the reference
// speaker they overlap most, with the best one-to-one mapping of labels onto reference speakers.
// Words that overlap no reference turn are not counted.
struct WordAttribution {
    std::size_t words = 0;
    std::size_t correct = 0;
    double share() const { return words > 0 ? static_cast<double>(correct) / words : 0.0; }
};
WordAttribution word_attribution(const std::vector<LabelledTurn>& reference,
                                 const std::vector<Segment>& segments);

// `collar`: seconds on each side of every reference boundary that are not scored.
ErrorRate diarization_error_rate(const std::vector<LabelledTurn>& reference,
                                 const std::vector<LabelledTurn>& hypothesis, double collar);

}  // namespace clipwise::test_support
