#pragma once

// The parts of Whisper's long-form decoding that need no model: how the tokens of one 30-second
// window become timed pieces, how far the window start moves next, and the repetition measure
// behind the temperature fallback.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/speech/whisper_tokenizer.h"

namespace clipwise::speech {

// Seconds per timestamp token step and per feature frame.
inline constexpr double kTimestampStep = 0.02;
inline constexpr double kFrameSeconds = 0.01;

// Bytes of the text divided by bytes of its zlib-compressed form (default level); repetitive,
// looping output compresses well and scores high. 0 for empty text.
double compression_ratio(std::string_view text);

struct TimedTokens {
    double start = 0.0;
    double end = 0.0;
    std::vector<std::size_t> tokens;  // text and timestamp tokens of the piece
};

struct WindowSplit {
    std::vector<TimedTokens> pieces;
    std::size_t advance_frames = 0;  // how far the next window starts after this one
};

// Splits the generated tokens of a window that starts at `time_offset` seconds and holds
// `content_frames` frames of audio. A pair of adjacent timestamp tokens closes a piece; a lone
// timestamp at the end means the window's text is complete, so the next window starts after
// it; otherwise the next window starts at the last closed piece's end, to re-decode the cut-off
// text with full context. Without a closing pair the whole output is one piece. Times are kept
// inside the window's audio.
WindowSplit split_window_tokens(std::span<const std::size_t> tokens, std::size_t timestamp_begin,
                                double time_offset, std::size_t content_frames);

// Whisper may put a timestamp pair between the bytes of one character (an apostrophe's three
// bytes come as two tokens); each piece's text is decoded on its own, so the text tokens that
// finish the character move from the start of the next piece to the end of the one it began in.
// Times stay as they are.
void keep_characters_whole(std::vector<TimedTokens>& pieces, const WhisperTokenizer& tokenizer);

}  // namespace clipwise::speech
