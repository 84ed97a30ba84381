#pragma once

// The text rules shared by the generation prompt, the answer readers and the grounding checks:
// lengths count code points, letters and word characters are Unicode classes, lower-casing is
// Unicode-aware, trimming removes Unicode white space. Also the stop words, the strict time
// reader and the label maker that the checks share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/transcript.h"

namespace clipwise::generation {

// Lower-case words that carry no topic (74 of them).
extern const std::vector<std::string_view> TOPIC_STOPWORDS;
bool is_stopword(std::string_view lowered_word);

// Maximal runs of letters of at least `min_length` code points, in text order.
std::vector<std::string> letter_runs(std::string_view text, std::size_t min_length);
// Maximal runs of letters and digits (no underscore), in text order.
std::vector<std::string> alnum_runs(std::string_view text);
// The text without its non-word characters (word: letter, digit, underscore).
std::string word_chars_only(std::string_view text);
// Every run of non-word characters removed, then lower-cased.
std::string squash_lower(std::string_view text);
// The first `max_code_points` code points.
std::string cut(std::string_view text, std::size_t max_code_points);
// Number of words (maximal runs of word characters starting at a word boundary) whose
// lower-cased form begins with one of `prefixes` (given in lower case).
std::size_t count_words_starting_with(std::string_view text,
                                      const std::vector<std::u32string_view>& prefixes);
// True when `word` occurs in `text` as a whole word (word boundaries on both sides),
// compared lower-cased.
bool contains_whole_word(std::string_view text, std::string_view word);
// Number of occurrences of the ASCII character `c`.
std::size_t count_char(std::string_view text, char c);

// The text form of a value from a model answer: a text as is, a number or boolean as written in
// JSON, a list as the text forms of its items joined with spaces; null and objects give "".
std::string json_text(const json::Json& value);
// The first run of ASCII digits as a number (saturating), or nullopt when there is none.
std::optional<long long> first_digit_run(std::string_view text);
// The first `count` white-space separated words joined with single spaces.
std::string first_words(std::string_view text, std::size_t count);
// Unicode upper case.
std::string to_upper(std::string_view text);

// Lines split at LF, CR LF, CR and the other Unicode line separators (VT, FF, FS, GS, RS, NEL,
// LS, PS); a final separator does not start an empty line.
std::vector<std::string> split_lines(std::string_view text);
// Removes the given ASCII characters from both ends.
std::string strip_chars(std::string_view text, std::string_view chars);
// Removes the given ASCII characters from the start.
std::string lstrip_chars(std::string_view text, std::string_view chars);

// The segments with non-blank text, ordered by start (transcript order on equal starts).
std::vector<const Segment*> spoken_by_start(const Transcript& transcript);

// Seconds of a strict "HH:MM:SS" text (two or more hour digits, minutes and seconds 00..59).
std::optional<double> _parse_hhmmss(std::string_view text);
// A short label (at most 8 words without stop words, 120 code points) made from transcript
// text; "Chapter N" (N = index + 1) when nothing is left.
std::string _chapter_label_from_text(std::string_view text, std::size_t index);

}  // namespace clipwise::generation
