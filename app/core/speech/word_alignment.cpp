#include "core/speech/word_alignment.h"

#include <ctranslate2/models/whisper.h>
#include <ctranslate2/ops/concat.h>
#include <ctranslate2/storage_view.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

#include "core/base/text.h"

namespace clipwise::speech {

namespace {

// A word without the quotes, brackets and blanks that may close it.
std::string without_closers(const std::string& word) {
    static const std::vector<std::string> closers = {"\"", "'",      ")",      "]",
                                                     " ",  "\u201D", "\u2019", "\u00BB"};
    std::string trimmed = word;
    // Closers can be nested, so passes repeat until one removes nothing: in `end.")` the first
    // pass takes the bracket and the next the quote, leaving `end.`.
    for (bool found = true; found && !trimmed.empty();) {
        found = false;
        for (const std::string& closer : closers) {
            if (trimmed.ends_with(closer)) {
                trimmed.resize(trimmed.size() - closer.size());
                found = true;
            }
        }
    }
    return trimmed;
}

bool ends_with_any(const std::string& text, const std::vector<std::string>& marks) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](const std::string& mark) { return text.ends_with(mark); });
}

bool ends_sentence(const std::string& word) {
    static const std::vector<std::string> marks = {".",      "!",      "?",     "\u2026",
                                                   "\u3002", "\uFF01", "\uFF1F"};
    // Closers are removed first, so a period inside a closing quote still ends the sentence.
    return ends_with_any(without_closers(word), marks);
}

// "Dr.", "U.S.", "e.g.": a period that ends an abbreviation rather than a sentence.
bool is_abbreviation(const std::string& word) {
    static const std::vector<std::string> titles = {"mr.", "mrs.",  "ms.", "dr.", "st.",
                                                    "vs.", "prof.", "jr.", "sr."};
    std::string bare = without_closers(word);
    // Removes the leading blank that words carry, and opening quotes or brackets. If nothing else
    // is in the word, all of it goes and the length check below returns false.
    bare.erase(0, bare.find_first_not_of(" \"'("));
    const std::string lowered = text::to_lower(bare);
    if (std::find(titles.begin(), titles.end(), lowered) != titles.end()) {
        return true;
    }
    // Two or more single letters, each followed by a period ("I." ends a sentence).
    if (lowered.size() < 4 || lowered.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < lowered.size(); i += 2) {
        if (!std::isalpha(static_cast<unsigned char>(lowered[i])) || lowered[i + 1] != '.') {
            return false;
        }
    }
    return true;
}

// A plain hyphen counts only after a blank, so " -" is a break but a word ending in "well-" is
// not.
bool ends_clause(const std::string& word) {
    static const std::vector<std::string> marks = {",",  ";",      ":",      "\u2013", "\u2014",
                                                   " -", "\uFF0C", "\u3001", "\uFF1B", "\uFF1A"};
    return ends_with_any(without_closers(word), marks);
}

// Splits the run [first, last) until each part lasts at most `max_seconds` or is one word.
void split_long_run(const std::vector<Word>& words, std::size_t first, std::size_t last,
                    double max_seconds, std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    // The length runs from the first word's start to the last word's end, pauses included. The
    // range must hold at least one word.
    if (last - first < 2 || words[last - 1].end - words[first].start <= max_seconds) {
        runs.emplace_back(first, last);
        return;
    }
    // The split after word k leaves a longer part of this many seconds; the smaller the better.
    const auto longer_part = [&](std::size_t k) {
        return std::max(words[k].end - words[first].start,
                        words[last - 1].end - words[k + 1].start);
    };
    // Splitting after a clause mark comes first. With a run from 0 to 10 s, a mark at 3 s leaves a
    // part of about 7 s and one at 5.5 s leaves 5.5 s, so the later one wins. Equal marks keep the
    // earlier.
    std::optional<std::size_t> best;
    for (std::size_t k = first; k + 1 < last; ++k) {
        if (ends_clause(words[k].word) && (!best || longer_part(k) < longer_part(*best))) {
            best = k;
        }
    }
    if (!best) {
        // Without a clause mark, the split follows the word held longest, counting the pause after
        // it. For starts at 0, 0.3, 0.6 and 2.0 s the values are 0.3, 0.3 and 1.4, so the split
        // comes after the third word. Ties go to the more even split.
        const auto held = [&](std::size_t k) { return words[k + 1].start - words[k].start; };
        for (std::size_t k = first; k + 1 < last; ++k) {
            if (!best || held(k) > held(*best) ||
                (held(k) == held(*best) && longer_part(k) < longer_part(*best))) {
                best = k;
            }
        }
    }
    // `best` is at most last - 2, so both parts hold a word and are shorter than the run, which
    // ends the recursion. Going left first keeps the runs in order.
    split_long_run(words, first, *best + 1, max_seconds, runs);
    split_long_run(words, *best + 1, last, max_seconds, runs);
}

// Ids from the end-of-text token upwards are special or timestamp tokens, which have no place
// among the words.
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

// Returns each word with its number of tokens; the counts add up to the number of text tokens. A
// leading space opens a new word, so " un", "believ", "able", " story" gives " unbelievable" with
// 3 and " story" with 1. With per_token, each piece that completes a character stands as its own
// word.
std::vector<std::pair<std::string, std::size_t>> group_word_tokens(
    const WhisperTokenizer& tokenizer, std::span<const std::size_t> text_tokens, bool per_token) {
    std::vector<std::pair<std::string, std::size_t>> words;
    std::string pending;
    std::size_t pending_count = 0;
    for (std::size_t k = 0; k < text_tokens.size(); ++k) {
        pending += byte_level_to_bytes(tokenizer.token(text_tokens[k]));
        ++pending_count;
        // Tokens are held until their bytes end on a whole character. The last token is let
        // through regardless, so that its count is not lost.
        if (!ends_whole_character(pending) && k + 1 < text_tokens.size()) {
            continue;
        }
        if (words.empty() || per_token || pending.front() == ' ') {
            words.emplace_back(std::move(pending), pending_count);
        } else {
            words.back().first += pending;
            words.back().second += pending_count;
        }
        // The string may have been moved from, so it is cleared before it is used again.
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
        // Taking the maximum also keeps frames from running backwards: 5, -1, 12 becomes 5, 5, 12.
        // Rows skipped at the very beginning get frame 0.
        frame = frame < 0 ? last : std::max(frame, last);
        last = frame;
    }
    std::vector<Word> timed;
    timed.reserve(words.size());
    std::size_t row = 0;
    for (const auto& [text, count] : words) {
        const double start =
            time_offset + static_cast<double>(first_frame[row]) * kAlignmentFrameSeconds;
        // A word ends where the next word's first token begins. With counts 2 and 1 and first
        // frames 0, 10, 25, 40, the words cover frames 0 to 25 and 25 to 40. Words whose rows
        // share a frame get no length.
        row += count;
        const double end =
            time_offset + static_cast<double>(first_frame[row]) * kAlignmentFrameSeconds;
        timed.push_back({text, start, end});
    }
    return timed;
}

// Cuts after sentence ends, then splits sentences longer than max_seconds. The runs cover all
// words in order without gaps; no words give no runs.
std::vector<std::pair<std::size_t, std::size_t>> sentence_runs(const std::vector<Word>& words,
                                                               double max_seconds) {
    std::vector<std::pair<std::size_t, std::size_t>> sentences;
    std::size_t first = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const bool last = k + 1 == words.size();
        // The last word closes a run whatever it ends with, so trailing text without a period is
        // kept. "Dr." does not cut "Dr. Smith left." in two.
        if (last || (ends_sentence(words[k].word) && !is_abbreviation(words[k].word))) {
            sentences.emplace_back(first, k + 1);
            first = k + 1;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> split;
    for (const auto& [from, to] : sentences) {
        split_long_run(words, from, to, max_seconds, split);
    }
    // A run that takes no time cannot be shown as a segment of its own.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (const auto& run : split) {
        const bool timeless = words[run.second - 1].end <= words[run.first].start;
        // A timeless run joins the one before it. A timeless first run has none before it, so it
        // is kept and the next run is joined to it, which is why the previous run is tested too.
        if (!runs.empty() &&
            (timeless || words[runs.back().second - 1].end <= words[runs.back().first].start)) {
            runs.back().second = run.second;
        } else {
            runs.push_back(run);
        }
    }
    return runs;
}

double longest_plausible_word(const std::vector<Word>& words) {
    std::vector<double> lengths;
    for (const Word& word : words) {
        // Words without length would pull the median down and make normal words look stretched.
        if (word.end > word.start) {
            lengths.push_back(word.end - word.start);
        }
    }
    if (lengths.empty()) {
        // With nothing to measure, no word counts as too long and settle_words shortens none.
        return std::numeric_limits<double>::infinity();
    }
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    // Twice the median, with the median capped at 0.7 s, so the limit is never above 1.4 s.
    // Lengths of 0.2, 0.3, 0.4 and 5.0 s take the upper middle, 0.4, and give 0.8 s.
    return 2.0 * std::min(*middle, 0.7);
}

// Shortens words that took in silence next to a sentence boundary, then forces the times into
// order and into the segment.
void settle_words(std::vector<Word>& words, double segment_start, double segment_end,
                  double longest) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        Word& word = words[k];
        if (word.end - word.start <= longest) {
            continue;
        }
        // The last word of a sentence or piece keeps its start and gives up its tail. This is
        // tested first, so a lone word is cut at its end as well.
        if (ends_sentence(word.word) || k + 1 == words.size()) {
            word.end = word.start + longest;
        } else if (k == 0 || ends_sentence(words[k - 1].word)) {
            // The first word of a sentence keeps its end: with a limit of 0.8 s, 0.0 to 3.0
            // becomes 2.2 to 3.0. Long words in mid-sentence are left alone, as neither side is
            // known to be silence.
            word.start = word.end - longest;
        }
    }
    double previous_end = segment_start;
    for (Word& word : words) {
        // std::clamp needs a lower bound not above the upper one, which the inner max ensures even
        // when segment_end lies before previous_end. In a segment from 1.0 to 4.0, a word from 0.6
        // to 1.4 starts at 1.0.
        word.start = std::clamp(word.start, previous_end, std::max(previous_end, segment_end));
        word.end = std::clamp(word.end, word.start, std::max(word.start, segment_end));
        previous_end = word.end;
    }
}

std::vector<std::vector<std::vector<Word>>> align_windows_words(
    ctranslate2::models::Whisper& whisper, const std::vector<WindowToAlign>& windows,
    const WhisperTokenizer& tokenizer, const std::vector<std::size_t>& start_sequence,
    bool per_token) {
    // Indexed by window, then piece, then word. Windows that aren't aligned still get one empty
    // list per piece.
    std::vector<std::vector<std::vector<Word>>> result(windows.size());
    // Each window's text is aligned as a whole, as it was decoded; its words are then handed
    // back to the pieces they belong to. Windows with text are aligned together.
    struct Prepared {
        // Windows without text are left out of the batch, so each entry remembers its place in
        // `windows` and `result`.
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
            // Grouping piece by piece keeps a word from reaching across two pieces, even when the
            // second doesn't begin with a space.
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

    // These three lists follow the order of `prepared`, so futures[k] below belongs to
    // prepared[k].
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
        // Joins the encodings along the first dimension, the batch, so that one call aligns them
        // all.
        ctranslate2::ops::Concat(0)(encodings, batch);
    }
    auto futures = whisper.align(batch, start_sequence, texts, frames, kAlignmentMedianWidth);

    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const Prepared& one = prepared[k];
        const WindowToAlign& window = windows[one.window];
        // Waits for this window's result; an error raised during its alignment is rethrown here.
        const auto alignment = futures[k].get();
        std::vector<std::pair<std::int64_t, std::int64_t>> path;
        path.reserve(alignment.alignments.size());
        for (const auto& [row, frame] : alignment.alignments) {
            path.emplace_back(static_cast<std::int64_t>(row), static_cast<std::int64_t>(frame));
        }
        const std::vector<Word> timed = time_words(one.groups, path, window.time_offset);
        // The limit comes from the whole window, because a short piece has too few words for a
        // useful median.
        const double longest = longest_plausible_word(timed);
        std::size_t next = 0;
        auto& per_piece = result[one.window];
        for (std::size_t p = 0; p < window.pieces.size(); ++p) {
            // Takes the next words_in_piece[p] words. The counts add up to timed.size(), so the
            // slices use up the list exactly.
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
