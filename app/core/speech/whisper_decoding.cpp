#include "core/speech/whisper_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <string>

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

void keep_characters_whole(std::vector<TimedTokens>& pieces, const WhisperTokenizer& tokenizer) {
    const auto is_text = [&](std::size_t id) { return id < tokenizer.end_of_text(); };
    const auto bytes_of = [&](std::size_t id) { return byte_level_to_bytes(tokenizer.token(id)); };
    struct Taken {
        std::size_t piece = 0;
        std::size_t first = 0;
        std::size_t last = 0;
    };
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const std::vector<std::size_t>& here = pieces[i].tokens;
        std::string bytes;
        std::size_t after_text = 0;  // where the text of `here` ends
        for (std::size_t k = 0; k < here.size(); ++k) {
            if (is_text(here[k])) {
                bytes += bytes_of(here[k]);
                after_text = k + 1;
            }
        }
        // The text tokens that finish the character, from the pieces after this one.
        std::vector<Taken> taken;
        for (std::size_t j = i + 1; j < pieces.size() && !ends_whole_character(bytes); ++j) {
            const std::vector<std::size_t>& next = pieces[j].tokens;
            std::size_t first = 0;
            while (first < next.size() && !is_text(next[first])) {
                ++first;
            }
            std::size_t last = first;
            // Only a token that starts with the bytes the character still lacks finishes it.
            while (last < next.size() && is_text(next[last]) && !ends_whole_character(bytes)) {
                const std::string more = bytes_of(next[last]);
                if (more.empty() || (static_cast<unsigned char>(more.front()) & 0xC0) != 0x80) {
                    break;
                }
                bytes += more;
                ++last;
            }
            taken.push_back({j, first, last});
            if (last < next.size() && is_text(next[last])) {
                break;  // finished here, or a token that cannot finish it
            }
        }
        if (!ends_whole_character(bytes)) {
            continue;  // nothing finishes it: the model wrote a broken character
        }
        std::vector<std::size_t>& target = pieces[i].tokens;
        auto at = target.begin() + static_cast<std::ptrdiff_t>(after_text);
        for (const Taken& from : taken) {
            std::vector<std::size_t>& source = pieces[from.piece].tokens;
            const auto first = source.begin() + static_cast<std::ptrdiff_t>(from.first);
            const auto last = source.begin() + static_cast<std::ptrdiff_t>(from.last);
            at = target.insert(at, first, last) + (last - first);
            source.erase(first, last);
        }
    }
}

}  // namespace clipwise::speech
