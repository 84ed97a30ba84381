/*
 * Pulls segments from a stream until it yields none, showing each to the optional callback before
 * moving it into the returned list.
 */
#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

std::vector<WhisperSegment> collect_segments(
    WhisperSegmentStream& stream, const std::function<void(const WhisperSegment&)>& on_segment) {
    std::vector<WhisperSegment> segments;
    while (auto segment = stream.next()) {
        if (on_segment) {
            on_segment(*segment);
        }
        segments.push_back(std::move(*segment));
    }
    return segments;
}

}  // namespace clipwise::speech
