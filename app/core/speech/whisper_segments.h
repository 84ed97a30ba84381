#pragma once

// Segments from decoded windows: sentences of timed words, split at cut silences, in recording
// time.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/base/transcript.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_attempts.h"
#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

// A segment's span and text in the decoded audio's clock, with its words when timed.
struct SegmentPart {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::optional<std::vector<Word>> words;
};

// A part with text that takes time; others are never handed out.
bool showable(const SegmentPart& part);

// A window's timed words as sentence-sized parts, each with its words.
std::vector<SegmentPart> sentence_parts(const std::vector<Word>& words);

// The segments ready to be handed out, in order.
class SegmentQueue {
public:
    // `with_words`: the segments carry their words (when the parts have them).
    explicit SegmentQueue(bool with_words) : with_words_(with_words) {}

    // Adds the parts of one decoded window as segments in the original audio's clock (parts are
    // in the decoded audio's; no timeline: the same clock), with the window's scores.
    void add(const WindowResult& result, std::vector<SegmentPart> drafts,
             const SpeechTimeline* timeline);

    bool empty() const { return pending_.empty(); }
    WhisperSegment take();

private:
    std::deque<WhisperSegment> pending_;
    int next_id_ = 0;
    bool with_words_ = true;
};

}  // namespace clipwise::speech
