/*
 * Scores how repetitive a text is by compressing it with zlib, and cuts one window's token list
 * into timed pieces. The two functions share no state. The splitter reads a token at or above
 * `timestamp_begin` as a time and a smaller one as text, and returns the pieces with the number of
 * feature frames to move on.
 */
#include "core/speech/whisper_decoding.h"

#include <zlib.h>

#include <algorithm>

namespace clipwise::speech {

double compression_ratio(std::string_view text) {
    if (text.empty()) {
        return 0.0;
    }
    // `size` goes in as the buffer's capacity, zlib's worst case for this input, and comes back as
    // the bytes written.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(size);
    if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK ||
        size == 0) {
        return 0.0;
    }
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

WindowSplit split_window_tokens(std::span<const std::size_t> tokens, std::size_t timestamp_begin,
                                double time_offset, std::size_t content_frames) {
    const double window_end = time_offset + static_cast<double>(content_frames) * kFrameSeconds;
    auto is_ts = [&](std::size_t i) { return tokens[i] >= timestamp_begin; };
    auto time_of = [&](std::size_t token) {
        const double t =
            time_offset + static_cast<double>(token - timestamp_begin) * kTimestampStep;
        return std::clamp(t, time_offset, window_end);
    };

    WindowSplit split;
    const std::size_t n = tokens.size();
    const bool single_timestamp_ending = n >= 2 && !is_ts(n - 2) && is_ts(n - 1);
    std::vector<std::size_t> slices;
    for (std::size_t i = 1; i < n; ++i) {
        if (is_ts(i - 1) && is_ts(i)) {
            slices.push_back(i);
        }
    }

    // Writing T50 for the timestamp 50 steps in, T0 a T50 T50 b gives slices {3}: one piece from 0
    // to 1 s, b left out, and an advance of 50 * 2 = 100 frames. A final T90 makes the slices {3,
    // 6}: two pieces and an advance over the whole window.
    if (!slices.empty()) {
        if (single_timestamp_ending) {
            slices.push_back(n);
        }
        std::size_t last = 0;
        for (const std::size_t slice : slices) {
            TimedTokens piece;
            piece.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(last),
                                tokens.begin() + static_cast<std::ptrdiff_t>(slice));
            const std::size_t first = piece.tokens.front();
            piece.start = first >= timestamp_begin
                              ? time_of(first)
                              : (split.pieces.empty() ? time_offset : split.pieces.back().end);
            // A slice ends on a timestamp, so the last token has a time; the max keeps a time that
            // runs backwards from giving a negative length.
            piece.end = std::max(piece.start, time_of(piece.tokens.back()));
            split.pieces.push_back(std::move(piece));
            last = slice;
        }
        if (single_timestamp_ending) {
            split.advance_frames = content_frames;
        } else {
            // Each timestamp step is two feature frames.
            split.advance_frames = (tokens[last - 1] - timestamp_begin) * 2;
        }
    } else {
        double end = window_end;
        for (std::size_t i = n; i-- > 0;) {
            if (is_ts(i)) {
                // A last timestamp of zero says nothing about the end, so the window's end stands.
                if (tokens[i] != timestamp_begin) {
                    end = time_of(tokens[i]);
                }
                break;
            }
        }
        split.pieces.push_back({time_offset, end, {tokens.begin(), tokens.end()}});
        split.advance_frames = content_frames;
    }
    // A window must always move on, or a model that keeps answering <|0.00|> would loop forever.
    if (split.advance_frames == 0) {
        split.advance_frames = content_frames;
    }
    return split;
}

}  // namespace clipwise::speech
