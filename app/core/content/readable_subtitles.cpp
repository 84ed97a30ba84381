#include "core/content/readable_subtitles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/content/exporters.h"

namespace clipwise::content {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Costs of the places where a cue or a line may end. Lower is better; a forbidden place is so
// dear that it is only taken when a run of words offers no other.
constexpr double kAfterSentence = 0.0;
constexpr double kAfterClause = 2.0;
constexpr double kBeforeLinkWord = 4.0;
constexpr double kElsewhere = 8.0;
constexpr double kForbidden = 1000.0;
// Every cue costs something, so that few well-filled cues beat many short ones.
constexpr double kPerCue = 5.0;
// A place between cues counts more than the same place between two lines of one cue: a reader
// sees the lines of a cue together, but not two cues.
constexpr double kCueBreakWeight = 2.0;
// Per second a cue cannot stay as long as its text needs to be read.
constexpr double kPerMissingSecond = 40.0;
// Per second a cue falls short of the shortest time on screen: far dearer, so that words spoken
// too fast for their own cues share fewer, longer ones.
constexpr double kPerSecondTooShort = 1000.0;
// Per character a cue holds less than kShortCueChars: a word or two left alone on screen reads
// badly when it could have joined its phrase.
constexpr double kPerMissingChar = 0.2;
constexpr std::size_t kShortCueChars = 20;
// Per character of difference between the lines of one cue.
constexpr double kPerUnevenChar = 0.1;

// One word on its way into a cue.
struct Token {
    std::string text;    // trimmed
    bool glued = false;  // joins the word before it without a blank (scripts without blanks)
    double start = 0.0;
    double end = 0.0;
    std::string_view speaker;  // the segment's label, in the transcript; empty: unlabelled
    std::size_t length = 0;    // code points
};

std::vector<Token> tokens_of(const Transcript& transcript) {
    std::vector<Token> tokens;
    for (const Segment& segment : transcript.segments) {
        const std::string_view speaker =
            segment.has_speaker() ? std::string_view(*segment.speaker) : std::string_view();
        if (segment.words && !segment.words->empty()) {
            bool first = true;
            for (const Word& word : *segment.words) {
                Token token;
                token.text = text::trim(word.word);
                if (token.text.empty()) {
                    continue;
                }
                token.glued = !first && word.word.rfind(token.text, 0) == 0;
                token.start = word.start;
                token.end = std::max(word.end, word.start);
                token.speaker = speaker;
                token.length = text::code_point_count(token.text);
                tokens.push_back(std::move(token));
                first = false;
            }
            continue;
        }
        // No word timings: each word gets the share of the segment's time that its characters
        // (and the blank after it) have of the segment's text.
        const std::vector<std::string> words = text::split_whitespace(segment.text);
        if (words.empty()) {
            continue;
        }
        std::size_t total = words.size() - 1;
        for (const auto& word : words) {
            total += text::code_point_count(word);
        }
        const double span = std::max(segment.end - segment.start, 0.0);
        std::size_t cursor = 0;
        for (const auto& word : words) {
            Token token;
            token.text = word;
            token.length = text::code_point_count(word);
            token.speaker = speaker;
            token.start =
                segment.start + span * static_cast<double>(cursor) / static_cast<double>(total);
            cursor += token.length;
            token.end =
                segment.start + span * static_cast<double>(cursor) / static_cast<double>(total);
            cursor += 1;
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

// The word without the punctuation around it, in lower case.
std::string bare_word(std::string_view word) {
    std::u32string points = text::to_u32(word);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && !text::is_word_char(points[begin])) {
        ++begin;
    }
    while (end > begin && !text::is_word_char(points[end - 1])) {
        --end;
    }
    return text::to_lower(text::to_utf8(std::u32string_view(points).substr(begin, end - begin)));
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

const std::set<std::string, std::less<>>& articles() {
    static const std::set<std::string, std::less<>> words = {
        "a",     "an",    "the",   "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen",
        "einem", "einer", "eines", "le",  "la",  "les", "un",  "une", "el",  "los", "las",  "una",
        "unos",  "unas",  "il",    "lo",  "gli", "het", "de",  "een", "o",   "os",  "um",   "uma"};
    return words;
}

const std::set<std::string, std::less<>>& link_words() {
    static const std::set<std::string, std::less<>> words = {
        // conjunctions
        "and", "but", "or", "nor", "so", "yet", "because", "although", "though", "while", "whereas",
        "if", "unless", "until", "when", "where", "which", "who", "whom", "whose", "that", "than",
        "as", "since", "whether",
        // prepositions
        "of", "in", "on", "at", "to", "for", "with", "from", "by", "about", "into", "onto", "over",
        "under", "after", "before", "between", "through", "during", "without", "within", "against",
        "among", "around", "behind", "beyond", "like", "toward", "towards", "upon", "across",
        "along",
        // German
        "und", "oder", "aber", "denn", "weil", "dass", "wenn", "als", "ob", "mit", "von", "zu",
        "für", "auf", "bei", "nach", "aus", "über", "unter", "durch", "ohne", "gegen"};
    return words;
}

// Words that belong to the number before them ("25 percent", "3 million").
const std::set<std::string, std::less<>>& number_words() {
    static const std::set<std::string, std::less<>> words = {
        "%",       "percent",  "per",     "hundred",   "thousand",   "million",
        "billion", "trillion", "prozent", "millionen", "milliarden", "tausend",
        "km",      "kg",       "m",       "cm",        "mm",         "g",
        "s",       "h",        "min",     "€",         "$",          "£"};
    return words;
}

bool ends_sentence(std::string_view word) {
    const std::u32string points = text::to_u32(word);
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        const char32_t c = *it;
        // Closing quotes and brackets after the stop belong to the sentence.
        if (c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u201D' || c == U'\u2019' ||
            c == U'\u00BB') {
            continue;
        }
        return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002' ||
               c == U'\uFF01' || c == U'\uFF1F';
    }
    return false;
}

bool ends_clause(std::string_view word) {
    const std::u32string points = text::to_u32(word);
    if (points.empty()) {
        return false;
    }
    const char32_t c = points.back();
    return c == U',' || c == U';' || c == U':' || c == U'\u2014' || c == U'\u2013' ||
           c == U'\uFF0C' || c == U'\u3001' || c == U'\uFF1B' || c == U'\uFF1A';
}

// What the places around a word depend on, worked out once per word: the cue search weighs
// every place many times.
struct WordTraits {
    bool article = false;  // "the", "ein", ...
    bool ends_sentence = false;
    bool ends_clause = false;
    bool link_word = false;    // a conjunction or preposition
    bool number_word = false;  // belongs to a number before it ("percent", "%")
    bool starts_with_digit = false;
    bool ends_with_digit = false;
    bool currency = false;  // a lone currency sign
};

WordTraits traits_of(std::string_view word) {
    WordTraits traits;
    const std::u32string points = text::to_u32(word);
    if (points.empty()) {
        return traits;
    }
    const std::string bare = bare_word(word);
    traits.article = articles().count(bare) > 0;
    traits.ends_sentence = ends_sentence(word);
    traits.ends_clause = ends_clause(word);
    traits.link_word = link_words().count(bare) > 0;
    traits.number_word =
        number_words().count(text::to_lower(word)) > 0 || number_words().count(bare) > 0;
    traits.starts_with_digit = is_digit(points.front());
    traits.ends_with_digit = is_digit(points.back());
    traits.currency = points.size() == 1 &&
                      (points[0] == U'$' || points[0] == U'\u20AC' || points[0] == U'\u00A3');
    return traits;
}

// Whether a number goes on across the blank between the two words ("1 000", "25 %",
// "$ 40").
bool inside_number(const WordTraits& before, const WordTraits& after) {
    if (before.ends_with_digit) {
        return after.starts_with_digit || after.number_word;
    }
    return before.currency && after.starts_with_digit;
}

// What it costs to end a cue or a line between two words.
double break_cost(const WordTraits& before, const WordTraits& after) {
    if (before.article && !before.ends_clause && !before.ends_sentence) {
        return kForbidden;
    }
    if (inside_number(before, after)) {
        return kForbidden;
    }
    if (before.ends_sentence) {
        return kAfterSentence;
    }
    if (before.ends_clause) {
        return kAfterClause;
    }
    if (after.link_word) {
        return kBeforeLinkWord;
    }
    return kElsewhere;
}

// Widths of the words [first, last) written on one line.
class Widths {
public:
    explicit Widths(const std::vector<Token>& tokens) : tokens_(tokens) {
        prefix_.assign(tokens.size() + 1, 0);
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            const std::size_t blank = k > 0 && !tokens[k].glued ? 1 : 0;
            prefix_[k + 1] = prefix_[k] + tokens[k].length + blank;
        }
    }
    std::size_t of(std::size_t first, std::size_t last) const {
        if (last <= first) {
            return 0;
        }
        const std::size_t lead = first > 0 && !tokens_[first].glued ? 1 : 0;
        return prefix_[last] - prefix_[first] - lead;
    }

private:
    const std::vector<Token>& tokens_;
    std::vector<std::size_t> prefix_;
};

// What it costs to end a cue or a line after each word: the place between the words k and
// k + 1 at index k (the last entry is unused). Each place is judged once; the searches below
// weigh every place many times.
std::vector<double> break_costs(const std::vector<Token>& tokens) {
    std::vector<double> costs(tokens.size(), 0.0);
    if (tokens.empty()) {
        return costs;
    }
    WordTraits before = traits_of(tokens.front().text);
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        WordTraits after = traits_of(tokens[k + 1].text);
        costs[k] = break_cost(before, after);
        before = after;
    }
    return costs;
}

// Whether each word ends a sentence.
std::vector<bool> sentence_ends(const std::vector<Token>& tokens) {
    std::vector<bool> ends(tokens.size(), false);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        ends[k] = ends_sentence(tokens[k].text);
    }
    return ends;
}

// The sentences of one run of words [first, last): for each word that starts a sentence,
// whether that sentence could stand as a cue of its own, that is, whether the time from its
// first word to the next words reaches the shortest time on screen. The run's last word ends
// its last sentence, punctuated or not (the speaker changes or a pause follows).
class RunSentences {
public:
    RunSentences(const std::vector<Token>& tokens, const std::vector<bool>& ends, std::size_t first,
                 std::size_t last, double next_start, const ReadableSettings& settings)
        : ends_(ends), first_(first), last_(last), stands_alone_(last - first, false) {
        std::size_t start = first;
        for (std::size_t k = first; k < last; ++k) {
            if (!ends[k] && k + 1 < last) {
                continue;
            }
            const double until = k + 1 < last ? tokens[k + 1].start : next_start;
            stands_alone_[start - first] = until - tokens[start].start >= settings.min_cue_seconds;
            start = k + 1;
        }
    }
    // Whether a sentence ends after word `k`.
    bool ends_after(std::size_t k) const { return k + 1 == last_ || ends_[k]; }
    bool starts_at(std::size_t k) const { return k == first_ || ends_[k - 1]; }
    // For a word that starts a sentence: whether that sentence could be a cue by itself.
    bool stands_alone(std::size_t k) const { return stands_alone_[k - first_]; }

private:
    const std::vector<bool>& ends_;
    std::size_t first_;
    std::size_t last_;
    std::vector<bool> stands_alone_;
};

// Lays runs of words on the lines of one cue. The cue search asks for the layouts of tens of
// runs per word, so the tables are kept between the calls and only grow.
class LineWrapper {
public:
    LineWrapper(const Widths& widths, const std::vector<double>& breaks,
                const ReadableSettings& settings)
        : widths_(widths), breaks_(breaks), settings_(settings) {}

    // The cost of the best way to lay the words [first, last) on at most `max_lines` lines of at
    // most `max_line_chars` code points, the first line carrying `lead` more (the speaker
    // prefix); nullopt when they do not fit. Fewer lines win over a cheaper layout on more:
    // the layouts of two lines are tried first, then of three, and so on. One line, or one
    // word, costs nothing.
    std::optional<double> cost(std::size_t first, std::size_t last, std::size_t lead) {
        const std::size_t lines = solve(first, last, lead);
        if (lines == 0) {
            return std::nullopt;
        }
        if (lines <= 2) {
            return lines == 1 ? 0.0 : two_lines_cost_;
        }
        return at(best_, lines, last - first);
    }

    // The index after each line's last word, in the layout `cost` chose.
    std::vector<std::size_t> line_ends(std::size_t first, std::size_t last, std::size_t lead) {
        const std::size_t lines = solve(first, last, lead);
        if (lines <= 1) {
            return {last};
        }
        if (lines == 2) {
            return {first + two_lines_split_, last};
        }
        std::vector<std::size_t> ends(lines, 0);
        std::size_t p = last - first;
        for (std::size_t m = lines; m > 0; --m) {
            ends[m - 1] = first + p;
            p = at(from_, m, p);
        }
        return ends;
    }

private:
    // The number of lines of the best layout, its tables filled (0: the words do not fit).
    std::size_t solve(std::size_t first, std::size_t last, std::size_t lead) {
        const std::size_t count = last - first;
        if (widths_.of(first, last) + lead <= settings_.max_line_chars || count == 1) {
            return 1;
        }
        for (std::size_t lines = 2; lines <= settings_.max_lines && lines <= count; ++lines) {
            if (lines == 2 ? lay_out_two(first, count, lead) : lay_out(first, count, lead, lines)) {
                return lines;
            }
        }
        return 0;
    }

    // The layout of two lines, the one asked for most: what `lay_out` finds for two lines, with
    // the same sums in the same order, without its tables.
    bool lay_out_two(std::size_t first, std::size_t count, std::size_t lead) {
        const std::size_t limit = settings_.max_line_chars;
        const double target =
            static_cast<double>(widths_.of(first, first + count) + lead) / static_cast<double>(2);
        two_lines_cost_ = kInfinity;
        for (std::size_t q = 1; q < count; ++q) {
            const std::size_t top = widths_.of(first, first + q) + lead;
            if (top > limit && q > 1) {
                break;  // a longer first line only gets wider
            }
            const std::size_t bottom = widths_.of(first + q, first + count);
            if (bottom > limit && count - q > 1) {
                continue;
            }
            double cost = kPerUnevenChar * std::fabs(static_cast<double>(top) - target);
            cost += breaks_[first + q - 1];
            cost += kPerUnevenChar * std::fabs(static_cast<double>(bottom) - target);
            if (cost < two_lines_cost_) {
                two_lines_cost_ = cost;
                two_lines_split_ = q;
            }
        }
        return two_lines_cost_ != kInfinity;
    }

    // best(m, p): the cheapest way to put the first p words on m lines, where each line costs
    // its distance from an even share of the characters, and each place where a line ends
    // (not the last) its break cost; from(m, p): where its last line begins. Only the last
    // line's entry for all the words is needed, so that row has one. Ties keep the earliest
    // line start.
    bool lay_out(std::size_t first, std::size_t count, std::size_t lead, std::size_t lines) {
        const std::size_t limit = settings_.max_line_chars;
        const double target = static_cast<double>(widths_.of(first, first + count) + lead) /
                              static_cast<double>(lines);
        columns_ = count + 1;
        best_.assign((lines + 1) * columns_, kInfinity);
        from_.assign((lines + 1) * columns_, 0);
        const auto place = [&](std::size_t m, std::size_t q, std::size_t p) {
            const double before = at(best_, m - 1, q);
            if (before == kInfinity) {
                return;
            }
            const std::size_t width = widths_.of(first + q, first + p) + (q == 0 ? lead : 0);
            if (width > limit && p - q > 1) {
                return;
            }
            double cost = before + kPerUnevenChar * std::fabs(static_cast<double>(width) - target);
            if (p < count) {
                cost += breaks_[first + p - 1];
            }
            if (cost < at(best_, m, p)) {
                at(best_, m, p) = cost;
                at(from_, m, p) = q;
            }
        };
        at(best_, 0, 0) = 0.0;
        // The first line starts at the first word; a longer one only gets wider.
        for (std::size_t p = 1; p <= count; ++p) {
            if (widths_.of(first, first + p) + lead > limit && p > 1) {
                break;
            }
            place(1, 0, p);
        }
        for (std::size_t m = 2; m < lines; ++m) {
            for (std::size_t p = m; p <= count; ++p) {
                for (std::size_t q = m - 1; q < p; ++q) {
                    place(m, q, p);
                }
            }
        }
        for (std::size_t q = lines - 1; q < count; ++q) {
            place(lines, q, count);
        }
        return at(best_, lines, count) != kInfinity;
    }

    template <class T>
    T& at(std::vector<T>& table, std::size_t m, std::size_t p) {
        return table[m * columns_ + p];
    }

    const Widths& widths_;
    const std::vector<double>& breaks_;
    const ReadableSettings& settings_;
    std::size_t columns_ = 0;
    std::vector<double> best_;
    std::vector<std::size_t> from_;
    double two_lines_cost_ = kInfinity;
    std::size_t two_lines_split_ = 0;  // words on the first line
};

// Cuts the words [first, last), which share one speaker and have no long pause, into cues;
// `next_start` is when the next words after them begin (infinity when none follow). The
// cheapest cutting of the words before each word is found once, from the cuttings before it:
// a cue reaches back only as far as its width and time allow, so the search is linear in the
// number of words.
//
// A cue holds one sentence or a part of one: a reader should not meet the start of the next
// sentence on the screen before it is said. Only sentences too short to stay on screen by
// themselves ("Yes.") may share a cue, whole, with each other and with one more sentence.
void cut_run(const std::vector<Token>& tokens, const Widths& widths,
             const std::vector<double>& breaks, const std::vector<bool>& ends, LineWrapper& wrapper,
             std::size_t first, std::size_t last, double next_start,
             const ReadableSettings& settings, std::vector<Segment>& cues) {
    const RunSentences sentences(tokens, ends, first, last, next_start, settings);
    const std::size_t lead = tokens[first].speaker.empty() || !settings.speaker_labels
                                 ? 0
                                 : text::code_point_count(tokens[first].speaker) + 2;
    const std::size_t max_width = settings.max_lines * (settings.max_line_chars + 1);
    const std::size_t count = last - first;
    std::vector<double> best(count + 1, kInfinity);
    std::vector<std::size_t> from(count + 1, 0);
    best[0] = 0.0;
    for (std::size_t j = 1; j <= count; ++j) {
        const bool ends_with_sentence = sentences.ends_after(first + j - 1);
        bool holds_sentence_end = false;  // a sentence ends inside the cue
        std::size_t standing_sentences = 0;
        for (std::size_t i = j; i-- > 0;) {
            const std::size_t a = first + i;
            const std::size_t b = first + j;
            const bool single = j - i == 1;
            const std::size_t width = widths.of(a, b);
            const double spoken = tokens[b - 1].end - tokens[a].start;
            if (!single && (width + lead > max_width || spoken > settings.max_cue_seconds)) {
                break;  // an earlier start only makes the cue longer
            }
            if (!single && ends[a]) {
                holds_sentence_end = true;
            }
            const bool starts_sentence = sentences.starts_at(a);
            if (starts_sentence && sentences.stands_alone(a)) {
                ++standing_sentences;
            }
            if (holds_sentence_end && (!ends_with_sentence || standing_sentences > 1)) {
                break;  // an earlier start only adds sentences
            }
            if (holds_sentence_end && !starts_sentence) {
                continue;  // only whole sentences share a cue
            }
            if (best[i] == kInfinity) {
                continue;
            }
            const std::optional<double> wrap = wrapper.cost(a, b, lead);
            if (!wrap) {
                continue;
            }
            double cost = best[i] + kPerCue + *wrap;
            if (width < kShortCueChars) {
                cost += kPerMissingChar * static_cast<double>(kShortCueChars - width);
            }
            if (j < count) {
                cost += kCueBreakWeight * breaks[b - 1];
            }
            // The cue may stay until the next words begin; it needs the minimum time, and the
            // time its characters take to read.
            const double until = j < count ? tokens[b].start : next_start;
            const double room = std::min(settings.max_cue_seconds, until - tokens[a].start);
            const double needed =
                std::max(settings.min_cue_seconds,
                         static_cast<double>(width + lead) / settings.max_chars_per_second);
            if (room < needed) {
                cost += kPerMissingSecond * (needed - room);
            }
            if (room < settings.min_cue_seconds) {
                cost += kPerSecondTooShort * (settings.min_cue_seconds - room);
            }
            if (cost < best[j]) {
                best[j] = cost;
                from[j] = i;
            }
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t j = count; j > 0; j = from[j]) {
        spans.emplace_back(first + from[j], first + j);
    }
    std::reverse(spans.begin(), spans.end());
    for (const auto& [a, b] : spans) {
        Segment cue;
        cue.start = tokens[a].start;
        cue.end = tokens[b - 1].end;
        std::size_t line_start = a;
        for (std::size_t line_end : wrapper.line_ends(a, b, lead)) {
            if (!cue.text.empty()) {
                cue.text += '\n';
            }
            for (std::size_t k = line_start; k < line_end; ++k) {
                if (k > line_start && !tokens[k].glued) {
                    cue.text += ' ';
                }
                cue.text += tokens[k].text;
            }
            line_start = line_end;
        }
        if (!tokens[a].speaker.empty()) {
            cue.speaker = std::string(tokens[a].speaker);
        }
        cues.push_back(std::move(cue));
    }
}

// Gives every cue its reading time where the gaps allow it, within the bounds, without
// overlapping its neighbours. A cue too short to read may take time back from the cue before it,
// down to where that cue's words end.
void settle_times(std::vector<Segment>& cues, const ReadableSettings& settings) {
    double previous_end = 0.0;
    double previous_words_end = 0.0;  // the earliest the previous cue may end
    for (std::size_t k = 0; k < cues.size(); ++k) {
        Segment& cue = cues[k];
        const double next_start = k + 1 < cues.size() ? cues[k + 1].start : kInfinity;
        std::size_t shown = text::code_point_count(cue.text);
        if (cue.has_speaker() && settings.speaker_labels) {
            shown += text::code_point_count(*cue.speaker) + 2;
        }
        const double needed = std::max(settings.min_cue_seconds,
                                       static_cast<double>(shown) / settings.max_chars_per_second);
        const double words_end = std::max(cue.end, cue.start);
        cue.start = std::max(cue.start, previous_end);
        cue.end = std::max(words_end, cue.start);
        if (cue.end - cue.start < needed) {
            cue.end = std::max(cue.end, std::min(cue.start + needed, next_start));
        }
        if (cue.end - cue.start < settings.min_cue_seconds) {
            const double wanted = cue.end - settings.min_cue_seconds;
            if (k > 0 && wanted < previous_end) {
                cues[k - 1].end = std::max(wanted, previous_words_end);
                previous_end = cues[k - 1].end;
            }
            cue.start = std::max(previous_end, wanted);
        }
        cue.end = std::min(cue.end, cue.start + settings.max_cue_seconds);
        previous_end = cue.end;
        previous_words_end =
            std::min(cue.end, std::max(words_end, cue.start + settings.min_cue_seconds));
    }
}

}  // namespace

Transcript readable_transcript(const Transcript& transcript, const ReadableSettings& settings) {
    Transcript result;
    result.meta = transcript.meta;
    const std::vector<Token> tokens = tokens_of(transcript);
    const Widths widths(tokens);
    const std::vector<double> breaks = break_costs(tokens);
    const std::vector<bool> ends = sentence_ends(tokens);
    LineWrapper wrapper(widths, breaks, settings);
    std::size_t first = 0;
    while (first < tokens.size()) {
        std::size_t last = first + 1;
        while (last < tokens.size() && tokens[last].speaker == tokens[first].speaker &&
               tokens[last].start - tokens[last - 1].end <= settings.max_pause_seconds) {
            ++last;
        }
        const double next_start = last < tokens.size() ? tokens[last].start : kInfinity;
        cut_run(tokens, widths, breaks, ends, wrapper, first, last, next_start, settings,
                result.segments);
        first = last;
    }
    settle_times(result.segments, settings);
    return result;
}

Transcript without_speaker_labels(Transcript transcript) {
    for (Segment& segment : transcript.segments) {
        segment.speaker.reset();
    }
    return transcript;
}

namespace {

Transcript shown_cues(const Transcript& transcript, const ReadableSettings& settings) {
    Transcript cues = readable_transcript(transcript, settings);
    return settings.speaker_labels ? cues : without_speaker_labels(std::move(cues));
}

}  // namespace

std::string export_srt_readable(const Transcript& transcript, const ReadableSettings& settings) {
    return export_srt(shown_cues(transcript, settings));
}

std::string export_vtt_readable(const Transcript& transcript, const ReadableSettings& settings) {
    return export_vtt(shown_cues(transcript, settings));
}

}  // namespace clipwise::content
