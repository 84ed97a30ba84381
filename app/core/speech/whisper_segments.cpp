// Segments from decoded windows: sentences of timed words, split at cut silences, in recording
// time.

#include "core/speech/whisper_segments.h"

#include <QString>
#include <algorithm>
#include <limits>
#include <tuple>

#include "core/speech/word_alignment.h"

namespace clipwise::speech {

namespace {

// A segment may cover stretches of speech with up to this much silence cut out between them
// (seconds), as two sentences of one segment do; across a longer cut it stays on one side, so
// that it does not cover a silence nobody speaks in.
constexpr double kSegmentJoinableCut = 1.0;

// Whisper may carry one segment over a silence the filter cut out; its words then lie on
// both sides, and the segment becomes one part per side, split where they do.
std::vector<SegmentPart> split_at_cuts(const SegmentPart& whole, const SpeechTimeline& timeline) {
    std::vector<SegmentPart> parts;
    const std::vector<Word>& words = *whole.words;
    if (words.size() < 2) {
        return parts;
    }
    parts.push_back({whole.start, whole.end, words.front().word, std::vector{words.front()}});
    for (std::size_t k = 1; k < words.size(); ++k) {
        const double before = timeline.original_span(words[k - 1].start, words[k - 1].end).second;
        const double after = timeline.original_span(words[k].start, words[k].end).first;
        const double cut = (after - before) - (words[k].start - words[k - 1].end);
        if (cut > kSegmentJoinableCut) {
            parts.back().end = std::max(parts.back().start, words[k - 1].end);
            parts.push_back(
                {std::min(words[k].start, whole.end), whole.end, {}, std::vector<Word>{}});
        }
        parts.back().text += words[k].word;
        parts.back().words->push_back(words[k]);
    }
    return parts;
}

// Words in the decoded audio's clock moved to the original audio's, inside their segment.
std::vector<Word> in_original_time(std::vector<Word> words, const WhisperSegment& segment,
                                   const SpeechTimeline* timeline) {
    if (timeline) {
        for (Word& word : words) {
            // A word over the border of two speech chunks stays in one of them rather than
            // spanning the silence cut out between them.
            std::tie(word.start, word.end) = timeline->original_span(word.start, word.end);
        }
    }
    settle_words(words, segment.start, segment.end, std::numeric_limits<double>::infinity());
    return words;
}

}  // namespace

bool showable(const SegmentPart& part) {
    return !QString::fromStdString(part.text).trimmed().isEmpty() && part.end > part.start;
}

std::vector<SegmentPart> sentence_parts(const std::vector<Word>& all) {
    std::vector<SegmentPart> parts;
    for (const auto& [first, last] : sentence_runs(all, kMaxSentenceSeconds)) {
        SegmentPart part{all[first].start,
                         all[last - 1].end,
                         {},
                         std::vector<Word>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                           all.begin() + static_cast<std::ptrdiff_t>(last))};
        for (const Word& word : *part.words) {
            part.text += word.word;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

void SegmentQueue::add(const WindowResult& result, std::vector<SegmentPart> drafts,
                       const SpeechTimeline* timeline) {
    for (SegmentPart& draft : drafts) {
        if (!showable(draft)) {
            continue;
        }
        std::vector<SegmentPart> parts;
        if (draft.words && timeline) {
            parts = split_at_cuts(draft, *timeline);
        }
        if (parts.size() < 2) {
            parts.clear();
            parts.push_back(std::move(draft));
        }
        for (SegmentPart& part : parts) {
            WhisperSegment segment;
            segment.id = next_id_++;
            if (timeline) {
                std::tie(segment.start, segment.end) =
                    timeline->original_span(part.start, part.end, kSegmentJoinableCut);
            } else {
                segment.start = part.start;
                segment.end = part.end;
            }
            segment.text = std::move(part.text);
            segment.temperature = result.temperature;
            segment.avg_logprob = result.avg_logprob;
            segment.compression_ratio = result.compression_ratio;
            segment.no_speech_prob = result.no_speech_prob;
            if (part.words && with_words_) {
                segment.words = in_original_time(std::move(*part.words), segment, timeline);
            }
            pending_.push_back(std::move(segment));
        }
    }
}

WhisperSegment SegmentQueue::take() {
    WhisperSegment segment = std::move(pending_.front());
    pending_.pop_front();
    return segment;
}

}  // namespace clipwise::speech
