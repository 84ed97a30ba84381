#pragma once

// Word timings for one decoded window. The window's text tokens are fed to the decoder once more
// and the cross-attention of the model's alignment heads (the heads that follow where in the
// audio each token is heard) is median-filtered and warped onto the audio frames by dynamic time
// warping (CTranslate2's Whisper `align`). Each word then starts where the path reaches its
// first token and ends where it reaches the next word; words held implausibly long at a sentence
// border are cut back, and every word is kept inside its segment.
//
// Called once per decoded window with that window's pieces, so a loop that decodes several
// windows at once can call it for each of them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/transcript.h"
#include "core/speech/whisper_decoding.h"
#include "core/speech/whisper_tokenizer.h"

namespace ctranslate2 {
class StorageView;
namespace models {
class Whisper;
}
}  // namespace ctranslate2

namespace clipwise::speech {

// Width of the median filter over the attention, in 20 ms frames.
inline constexpr std::int64_t kAlignmentMedianWidth = 7;
// Seconds per attention frame (the encoder halves the 10 ms feature frames).
inline constexpr double kAlignmentFrameSeconds = 0.02;

// Words of a run of text tokens: a word begins at a token whose text begins with a blank (or at
// the first token); tokens without a blank, punctuation among them, continue the word. For
// `per_token` (scripts written without blanks) every token is a word of its own. Tokens whose
// bytes do not end a character yet are kept with the next token. Returns, per word, its text and
// how many tokens it holds.
std::vector<std::pair<std::string, std::size_t>> group_word_tokens(
    const WhisperTokenizer& tokenizer, std::span<const std::size_t> text_tokens, bool per_token);

// The times of the words from a warping path of (token row, frame) pairs over the text tokens
// and the end-of-text row after them: a word runs from the frame where the path first reaches its
// first token to the frame where it reaches the next word (the end-of-text row for the last).
// Times are seconds from `time_offset`.
std::vector<Word> time_words(const std::vector<std::pair<std::string, std::size_t>>& words,
                             const std::vector<std::pair<std::int64_t, std::int64_t>>& path,
                             double time_offset);

// The longest a word may plausibly be heard: twice the median length of the words (the median
// taken as at most 0.7 s); infinity when no word has a length.
double longest_plausible_word(const std::vector<Word>& words);

// Cuts back words longer than `longest` where a sentence ends or the segment begins or ends
// (the attention drifts into the silence there), then keeps the words of a segment inside
// [start, end] and in order.
void settle_words(std::vector<Word>& words, double segment_start, double segment_end,
                  double longest);

// Seconds a segment made of words may last before it is split inside a sentence.
inline constexpr double kMaxSentenceSeconds = 10.0;

// Splits timed words into sentence-sized runs. A run ends after a word that ends a sentence
// (an abbreviation such as "U.S." or "Dr." does not); a run longer than `max_seconds` is split
// after the clause mark (comma, semicolon, colon, dash) that halves it best, else after the word
// that lasts longest (it holds the pause), until every run fits or is one word. A run that takes
// no time joins its neighbour. Returns [first, last) word indices of each run, in order.
std::vector<std::pair<std::size_t, std::size_t>> sentence_runs(const std::vector<Word>& words,
                                                               double max_seconds);

// One decoded window whose words are to be timed.
struct WindowToAlign {
    const ctranslate2::StorageView* encoded = nullptr;  // the window's encoder output, batch of 1
    std::vector<TimedTokens> pieces;
    double time_offset = 0.0;        // where the window starts in the decoded audio, seconds
    std::size_t content_frames = 0;  // feature frames of the window that hold audio
};

// Word timings of the pieces of decoded windows, per window and piece, in the decoded audio's
// clock. `start_sequence` holds the start tokens the windows were decoded with (without earlier
// context). The windows are aligned in one batch. Throws the runtime's errors.
std::vector<std::vector<std::vector<Word>>> align_windows_words(
    ctranslate2::models::Whisper& whisper, const std::vector<WindowToAlign>& windows,
    const WhisperTokenizer& tokenizer, const std::vector<std::size_t>& start_sequence,
    bool per_token);

}  // namespace clipwise::speech
