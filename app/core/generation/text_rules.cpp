/*
 * Small text rules for working on transcripts and model answers: splitting, cutting, counting and
 * matching words, reading numbers and times, and making chapter labels. Where characters are
 * counted or classified, the UTF-8 input is first decoded to code points, so limits and positions
 * count characters, not bytes. The functions share no changing state and return new values, except
 * spoken_by_start, whose result points into its argument. Bad or empty input gives an empty or
 * absent result, or a numbered label for a chapter.
 */
#include "core/generation/text_rules.h"

#include <algorithm>
#include <cmath>

#include <QChar>
#include <QString>

#include "core/base/text.h"
#include "core/base/timecode.h"

namespace clipwise::generation {

// Entries must be lower case and free of punctuation, the form squash_lower produces, or they will
// never match. None is shorter than three letters, so "to" or "so" is not treated as a stopword.
const std::vector<std::string_view> TOPIC_STOPWORDS = {
    "all",     "and",     "are",   "but",   "can",   "did",    "for",    "had",    "has",
    "her",     "him",     "his",   "not",   "our",   "out",    "she",    "the",    "was",
    "who",     "you",     "also",  "does",  "from",  "have",   "here",   "into",   "just",
    "kind",    "know",    "like",  "mean",  "more",  "much",   "okay",   "said",   "some",
    "than",    "that",    "them",  "then",  "they",  "this",   "very",   "well",   "were",
    "what",    "when",    "with",  "yeah",  "your",  "about",  "after",  "again",  "could",
    "doing",   "going",   "gonna", "right", "stuff", "their",  "there",  "these",  "thing",
    "think",   "video",   "where", "which", "would", "before", "cannot", "people", "really",
    "because", "whatever"};

// Compares exactly, so the caller lowers the word first: "The" is not found. An empty word is not
// a stopword.
bool is_stopword(std::string_view lowered_word) {
    return std::find(TOPIC_STOPWORDS.begin(), TOPIC_STOPWORDS.end(), lowered_word) !=
           TOPIC_STOPWORDS.end();
}

namespace {

bool is_alnum(char32_t c) {
    return QChar::isLetterOrNumber(c);
}

// Simple (one-to-one) lower case of one code point, used where positions must stay aligned.
char32_t lower_char(char32_t c) {
    return QChar::toLower(c);
}

// Collects the longest stretches in which pred holds for each code point and drops those shorter
// than min_length. With a letter test and min_length 3, "ab1cde" gives only "cde".
template <typename Pred>
std::vector<std::string> runs(std::string_view text, std::size_t min_length, Pred pred) {
    std::vector<std::string> found;
    const std::u32string u = text::to_u32(text);
    std::size_t i = 0;
    while (i < u.size()) {
        if (!pred(u[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < u.size() && pred(u[i])) {
            ++i;
        }
        if (i - start >= min_length) {
            found.push_back(text::to_utf8(std::u32string_view(u).substr(start, i - start)));
        }
    }
    return found;
}

// The same set of breaks as Python's str.splitlines, including vertical tab, form feed and the
// Unicode line and paragraph separators.
bool is_line_break(char32_t c) {
    switch (c) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string> letter_runs(std::string_view text, std::size_t min_length) {
    return runs(text, std::max<std::size_t>(min_length, 1), text::is_letter);
}

std::vector<std::string> alnum_runs(std::string_view text) {
    return runs(text, 1, is_alnum);
}

// Dropped characters leave no gap, so the parts on either side of them join into one word.
std::string word_chars_only(std::string_view text) {
    std::u32string u = text::to_u32(text);
    std::erase_if(u, [](char32_t c) { return !text::is_word_char(c); });
    return text::to_utf8(u);
}

std::string squash_lower(std::string_view text) {
    return text::to_lower(word_chars_only(text));
}

// Never splits a UTF-8 sequence, but a combining mark can be parted from its base letter, because
// the limit counts code points.
std::string cut(std::string_view text, std::size_t max_code_points) {
    // Fast path: a text of at most `max_code_points` bytes cannot be longer in code points.
    if (text.size() <= max_code_points) {
        return std::string(text);
    }
    const std::u32string u = text::to_u32(text);
    if (u.size() <= max_code_points) {
        return std::string(text);
    }
    return text::to_utf8(std::u32string_view(u).substr(0, max_code_points));
}

// Prefixes must be given in lower case, since only the text is lowered. A word counts once even
// when several prefixes fit: with "win" and "wi", "Winning wins" gives 2. An empty prefix would
// match every word.
std::size_t count_words_starting_with(std::string_view text,
                                      const std::vector<std::u32string_view>& prefixes) {
    const std::u32string u = text::to_u32(text);
    std::size_t count = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        // Only a word character with no word character before it starts a word.
        if (!text::is_word_char(u[i]) || (i > 0 && text::is_word_char(u[i - 1]))) {
            continue;
        }
        for (std::u32string_view prefix : prefixes) {
            if (i + prefix.size() > u.size()) {
                continue;
            }
            bool match = true;
            for (std::size_t k = 0; k < prefix.size(); ++k) {
                if (lower_char(u[i + k]) != prefix[k]) {
                    match = false;
                    break;
                }
            }
            if (match) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Compares without regard to case at each position. Lowering one code point at a time keeps i + k
// aligned with the original text, which full case mapping could not promise.
bool contains_whole_word(std::string_view text, std::string_view word) {
    const std::u32string u = text::to_u32(text);
    const std::u32string w = text::to_u32(word);
    if (w.empty() || w.size() > u.size()) {
        return false;
    }
    for (std::size_t i = 0; i + w.size() <= u.size(); ++i) {
        // An edge is checked only where the searched word itself has a word character there. So
        // "art" is not found in "start", while "c++" is found in "c++17", because "+" needs no
        // boundary after it.
        if (i > 0 && text::is_word_char(u[i - 1]) && text::is_word_char(w.front())) {
            continue;
        }
        bool match = true;
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (lower_char(u[i + k]) != lower_char(w[k])) {
                match = false;
                break;
            }
        }
        if (!match) {
            continue;
        }
        const std::size_t after = i + w.size();
        if (after < u.size() && text::is_word_char(u[after]) && text::is_word_char(w.back())) {
            continue;
        }
        return true;
    }
    return false;
}

std::size_t count_char(std::string_view text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Flattens a value to plain text; null and objects give an empty string. Nested arrays are joined
// with single spaces and empty pieces leave no double space: ["a", null, [1, 2]] becomes "a 1 2".
std::string json_text(const json::Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number() || value.is_boolean()) {
        return json::dump(value, -1);
    }
    if (value.is_array()) {
        std::string joined;
        for (const json::Json& item : value) {
            const std::string piece = json_text(item);
            if (!piece.empty()) {
                joined += (joined.empty() ? "" : " ") + piece;
            }
        }
        return joined;
    }
    return {};
}

// Reads the first run of ASCII digits and ignores what surrounds it, a minus sign included: "about
// 12 of 30" gives 12 and "-5" gives 5.
std::optional<long long> first_digit_run(std::string_view text) {
    const std::size_t first = text.find_first_of("0123456789");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    long long value = 0;
    constexpr long long kCeiling = 1'000'000'000'000LL;
    for (std::size_t i = first; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at every step keeps the next multiplication far below the limit of long long,
        // however many digits follow.
        value = std::min(kCeiling, value * 10 + (text[i] - '0'));
    }
    return value;
}

// Any whitespace between the words becomes one space, so the result need not be a prefix of the
// text.
std::string first_words(std::string_view text, std::size_t count) {
    std::string joined;
    std::size_t taken = 0;
    for (const std::string& word : text::split_whitespace(text)) {
        if (taken++ == count) {
            break;
        }
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

std::string to_upper(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toUpper()
        .toUtf8()
        .toStdString();
}

// A break ends a line rather than starting one, so a final break adds no empty line, while blank
// lines inside are kept: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    const std::u32string u = text::to_u32(text);
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < u.size()) {
        if (!is_line_break(u[i])) {
            ++i;
            continue;
        }
        lines.push_back(text::to_utf8(std::u32string_view(u).substr(start, i - start)));
        // Carriage return plus line feed is one break; without this step each pair would add an
        // empty line.
        if (u[i] == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') {
            ++i;
        }
        ++i;
        start = i;
    }
    if (start < u.size()) {
        lines.push_back(text::to_utf8(std::u32string_view(u).substr(start)));
    }
    return lines;
}

// chars is a set of single bytes, so it should hold ASCII only; a multi-byte character would be
// matched byte by byte.
std::string strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

std::string lstrip_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// Accepts two or more hour digits followed by exactly ":MM:SS". "1:02:03", "01:02" and
// "01:02:03.5" are refused, while "100:00:00" has the right shape.
std::optional<double> _parse_hhmmss(std::string_view raw) {
    const std::string value = text::trim(raw);
    const std::size_t first_colon = value.find(':');
    // The length test also guarantees that the tail has six characters, which the fixed indexes
    // below rely on.
    if (first_colon == std::string::npos || first_colon < 2 || value.size() != first_colon + 6) {
        return std::nullopt;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < first_colon; ++i) {
        if (!digit(value[i])) {
            return std::nullopt;
        }
    }
    const std::string_view tail = std::string_view(value).substr(first_colon);
    // ":MM:SS" with minutes and seconds 00..59
    if (tail[0] != ':' || tail[1] < '0' || tail[1] > '5' || !digit(tail[2]) || tail[3] != ':' ||
        tail[4] < '0' || tail[4] > '5' || !digit(tail[5])) {
        return std::nullopt;
    }
    const double seconds = timecode::parse_timestamp(value);
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    return seconds;
}

// Keeps the first eight words that are not stopwords, in their original spelling: "so the best way
// to cook rice" becomes "So best way to cook rice". Stopwords are recognised despite case or
// attached punctuation. index counts from 0, so an empty text at index 0 gives "Chapter 1".
std::string _chapter_label_from_text(std::string_view raw, std::size_t index) {
    std::vector<std::string> kept;
    for (const std::string& token : text::split_whitespace(text::trim(raw))) {
        if (is_stopword(squash_lower(token))) {
            continue;
        }
        kept.push_back(token);
        if (kept.size() == 8) {
            break;
        }
    }
    std::string joined;
    for (const std::string& token : kept) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += token;
    }
    // Only the ends are stripped, so punctuation between words stays. Text made of nothing but
    // these characters also ends up as a numbered label.
    std::string label = strip_chars(joined, " .,:;!?-_\"");
    if (label.empty()) {
        return "Chapter " + std::to_string(index + 1);
    }
    const std::u32string u = text::to_u32(label);
    const std::string first =
        QString::fromUcs4(u.data(), 1).toUpper().toUtf8().toStdString();  // may grow: "ß" -> "SS"
    // The cut comes last because upper-casing can lengthen the label.
    return cut(first + text::to_utf8(std::u32string_view(u).substr(1)), 120);
}

// The pointers refer to transcript.segments, so the transcript must outlive the result and its
// segments must not be added, removed or moved meanwhile.
std::vector<const Segment*> spoken_by_start(const Transcript& transcript) {
    std::vector<const Segment*> spoken;
    for (const Segment& segment : transcript.segments) {
        if (!text::trim(segment.text).empty()) {
            spoken.push_back(&segment);
        }
    }
    // A stable sort keeps segments with the same start in transcript order.
    std::stable_sort(spoken.begin(), spoken.end(),
                     [](const Segment* a, const Segment* b) { return a->start < b->start; });
    return spoken;
}

}  // namespace clipwise::generation
