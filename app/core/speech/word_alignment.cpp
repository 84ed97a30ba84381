#include "core/speech/word_alignment.h"

#include <ctranslate2/models/whisper.h>
#include <ctranslate2/ops/concat.h>
#include <ctranslate2/storage_view.h>

#include <algorithm>
#include <limits>

namespace clipwise::speech {

namespace {

// Whether `bytes` ends with a whole UTF-8 character (a token may carry part of one).
bool ends_whole_character(const std::string& bytes) {
    if (bytes.empty()) {
        return true;
    }
    std::size_t lead = bytes.size() - 1;
    while (lead > 0 && bytes.size() - lead < 4 &&
           (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
    }
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    const std::size_t needed = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 1;
    return bytes.size() - lead >= needed;
}

bool ends_sentence(const std::string& word) {
    static const std::vector<std::string> marks = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F"};
    std::string trimmed = word;
    while (!trimmed.empty() && (trimmed.back() == '"' || trimmed.back() == '\'' ||
                                trimmed.back() == ')' || trimmed.back() == ' ')) {
        trimmed.pop_back();
    }
    return std::any_of(marks.begin(), marks.end(),
                       [&](const std::string& mark) { return trimmed.ends_with(mark); });
}

std::vector<std::size_t> text_only(const WhisperTokenizer& tokenizer,
                                   std::span<const std::size_t> tokens) {
    std::vector<std::size_t> text;
    for (const std::size_t id : tokens) {
        if (id < tokenizer.end_of_text()) {
            text.push_back(id);
        }
    }
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::size_t>> group_word_tokens(
    const WhisperTokenizer& tokenizer, std::span<const std::size_t> text_tokens, bool per_token) {
    std::vector<std::pair<std::string, std::size_t>> words;
    std::string pending;
    std::size_t pending_count = 0;
    for (std::size_t k = 0; k < text_tokens.size(); ++k) {
        pending += byte_level_to_bytes(tokenizer.token(text_tokens[k]));
        ++pending_count;
        if (!ends_whole_character(pending) && k + 1 < text_tokens.size()) {
            continue;
        }
        if (words.empty() || per_token || pending.front() == ' ') {
            words.emplace_back(std::move(pending), pending_count);
        } else {
            words.back().first += pending;
            words.back().second += pending_count;
        }
        pending.clear();
        pending_count = 0;
    }
    return words;
}

std::vector<Word> time_words(const std::vector<std::pair<std::string, std::size_t>>& words,
                             const std::vector<std::pair<std::int64_t, std::int64_t>>& path,
                             double time_offset) {
    std::size_t rows = 0;
    for (const auto& word : words) {
        rows += word.second;
    }
    // The frame where the path first reaches each token row (the last row is the end of text).
    std::vector<std::int64_t> first_frame(rows + 1, -1);
    for (const auto& [row, frame] : path) {
        if (row >= 0 && static_cast<std::size_t>(row) <= rows &&
            first_frame[static_cast<std::size_t>(row)] < 0) {
            first_frame[static_cast<std::size_t>(row)] = frame;
        }
    }
    // A row the path skipped takes the frame of the row before it.
    std::int64_t last = 0;
    for (auto& frame : first_frame) {
        frame = frame < 0 ? last : std::max(frame, last);
        last = frame;
    }
    std::vector<Word> timed;
    timed.reserve(words.size());
    std::size_t row = 0;
    for (const auto& [text, count] : words) {
        const double start =
            time_offset + static_cast<double>(first_frame[row]) * kAlignmentFrameSeconds;
        row += count;
        const double end =
            time_offset + static_cast<double>(first_frame[row]) * kAlignmentFrameSeconds;
        timed.push_back({text, start, end});
    }
    return timed;
}

double longest_plausible_word(const std::vector<Word>& words) {
    std::vector<double> lengths;
    for (const Word& word : words) {
        if (word.end > word.start) {
            lengths.push_back(word.end - word.start);
        }
    }
    if (lengths.empty()) {
        return std::numeric_limits<double>::infinity();
    }
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    return 2.0 * std::min(*middle, 0.7);
}

void settle_words(std::vector<Word>& words, double segment_start, double segment_end,
                  double longest) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        Word& word = words[k];
        if (word.end - word.start <= longest) {
            continue;
        }
        if (ends_sentence(word.word) || k + 1 == words.size()) {
            word.end = word.start + longest;
        } else if (k == 0 || ends_sentence(words[k - 1].word)) {
            word.start = word.end - longest;
        }
    }
    double previous_end = segment_start;
    for (Word& word : words) {
        word.start = std::clamp(word.start, previous_end, std::max(previous_end, segment_end));
        word.end = std::clamp(word.end, word.start, std::max(word.start, segment_end));
        previous_end = word.end;
    }
}

std::vector<std::vector<std::vector<Word>>> align_windows_words(
    ctranslate2::models::Whisper& whisper, const std::vector<WindowToAlign>& windows,
    const WhisperTokenizer& tokenizer, const std::vector<std::size_t>& start_sequence,
    bool per_token) {
    std::vector<std::vector<std::vector<Word>>> result(windows.size());
    // Each window's text is aligned as a whole, as it was decoded; its words are then handed
    // back to the pieces they belong to. Windows with text are aligned together.
    struct Prepared {
        std::size_t window = 0;
        std::vector<std::size_t> text;
        std::vector<std::pair<std::string, std::size_t>> groups;
        std::vector<std::size_t> words_in_piece;
    };
    std::vector<Prepared> prepared;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const WindowToAlign& window = windows[w];
        result[w].resize(window.pieces.size());
        Prepared one;
        one.window = w;
        for (const TimedTokens& piece : window.pieces) {
            const auto piece_text = text_only(tokenizer, piece.tokens);
            auto piece_groups = group_word_tokens(tokenizer, piece_text, per_token);
            one.words_in_piece.push_back(piece_groups.size());
            one.text.insert(one.text.end(), piece_text.begin(), piece_text.end());
            one.groups.insert(one.groups.end(), std::make_move_iterator(piece_groups.begin()),
                              std::make_move_iterator(piece_groups.end()));
        }
        if (!one.text.empty() && window.content_frames >= 2) {
            prepared.push_back(std::move(one));
        }
    }
    if (prepared.empty()) {
        return result;
    }

    std::vector<const ctranslate2::StorageView*> encodings;
    std::vector<std::vector<std::size_t>> texts;
    std::vector<std::size_t> frames;
    for (const Prepared& one : prepared) {
        encodings.push_back(windows[one.window].encoded);
        texts.push_back(one.text);
        frames.push_back(windows[one.window].content_frames);
    }
    ctranslate2::StorageView batch;
    if (encodings.size() == 1) {
        batch = *encodings.front();
    } else {
        ctranslate2::ops::Concat(0)(encodings, batch);
    }
    auto futures = whisper.align(batch, start_sequence, texts, frames, kAlignmentMedianWidth);

    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const Prepared& one = prepared[k];
        const WindowToAlign& window = windows[one.window];
        const auto alignment = futures[k].get();
        std::vector<std::pair<std::int64_t, std::int64_t>> path;
        path.reserve(alignment.alignments.size());
        for (const auto& [row, frame] : alignment.alignments) {
            path.emplace_back(static_cast<std::int64_t>(row), static_cast<std::int64_t>(frame));
        }
        const std::vector<Word> timed = time_words(one.groups, path, window.time_offset);
        const double longest = longest_plausible_word(timed);
        std::size_t next = 0;
        auto& per_piece = result[one.window];
        for (std::size_t p = 0; p < window.pieces.size(); ++p) {
            per_piece[p].assign(
                timed.begin() + static_cast<std::ptrdiff_t>(next),
                timed.begin() + static_cast<std::ptrdiff_t>(next + one.words_in_piece[p]));
            next += one.words_in_piece[p];
            settle_words(per_piece[p], window.pieces[p].start, window.pieces[p].end, longest);
        }
    }
    return result;
}

}  // namespace clipwise::speech
