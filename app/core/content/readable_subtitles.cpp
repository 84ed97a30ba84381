#include "core/content/readable_subtitles.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
    std::string speaker;     // empty: unlabelled
    std::size_t length = 0;  // code points
};

std::vector<Token> tokens_of(const Transcript& transcript) {
    std::vector<Token> tokens;
    for (const Segment& segment : transcript.segments) {
        const std::string speaker = segment.has_speaker() ? *segment.speaker : std::string();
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

// Whether a number goes on across the blank between the two words ("1 000", "25 %",
// "$ 40").
bool inside_number(std::string_view before, std::string_view after) {
    const std::u32string left = text::to_u32(before);
    const std::u32string right = text::to_u32(after);
    if (left.empty() || right.empty()) {
        return false;
    }
    const bool left_digit = is_digit(left.back());
    if (left_digit && is_digit(right.front())) {
        return true;
    }
    const bool left_has_digit = std::any_of(left.begin(), left.end(), is_digit);
    if (left_has_digit && left_digit) {
        return number_words().count(text::to_lower(after)) > 0 ||
               number_words().count(bare_word(after)) > 0;
    }
    const bool currency =
        left.size() == 1 && (left[0] == U'$' || left[0] == U'\u20AC' || left[0] == U'\u00A3');
    return currency && is_digit(right.front());
}

// What it costs to end a cue or a line between `before` and `after`.
double break_cost(const Token& before, const Token& after) {
    if (articles().count(bare_word(before.text)) > 0 && !ends_clause(before.text) &&
        !ends_sentence(before.text)) {
        return kForbidden;
    }
    if (inside_number(before.text, after.text)) {
        return kForbidden;
    }
    if (ends_sentence(before.text)) {
        return kAfterSentence;
    }
    if (ends_clause(before.text)) {
        return kAfterClause;
    }
    if (link_words().count(bare_word(after.text)) > 0) {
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

struct Wrap {
    bool fits = false;
    double cost = 0.0;
    std::vector<std::size_t> ends;  // the index after each line's last word
};

// The best way to lay the words [first, last) on at most `max_lines` lines of at most
// `max_line_chars` code points, the first line carrying `lead` more (the speaker prefix).
Wrap wrap_words(const std::vector<Token>& tokens, const Widths& widths, std::size_t first,
                std::size_t last, std::size_t lead, const ReadableSettings& settings) {
    Wrap result;
    const std::size_t limit = settings.max_line_chars;
    if (widths.of(first, last) + lead <= limit || last - first == 1) {
        result.fits = true;
        result.ends = {last};
        return result;
    }
    const std::size_t count = last - first;
    const std::size_t total = widths.of(first, last) + lead;
    for (std::size_t lines = 2; lines <= settings.max_lines && lines <= count; ++lines) {
        const double target = static_cast<double>(total) / static_cast<double>(lines);
        // best[m][p]: the cheapest way to put the words [first, first + p) on m lines.
        std::vector<std::vector<double>> best(lines + 1, std::vector<double>(count + 1, kInfinity));
        std::vector<std::vector<std::size_t>> from(lines + 1,
                                                   std::vector<std::size_t>(count + 1, 0));
        best[0][0] = 0.0;
        for (std::size_t m = 1; m <= lines; ++m) {
            for (std::size_t p = 1; p <= count; ++p) {
                for (std::size_t q = m - 1; q < p; ++q) {
                    if (best[m - 1][q] == kInfinity) {
                        continue;
                    }
                    const std::size_t width = widths.of(first + q, first + p) + (q == 0 ? lead : 0);
                    if (width > limit && p - q > 1) {
                        continue;
                    }
                    double cost = best[m - 1][q] +
                                  kPerUnevenChar * std::fabs(static_cast<double>(width) - target);
                    if (p < count) {
                        cost += break_cost(tokens[first + p - 1], tokens[first + p]);
                    }
                    if (cost < best[m][p]) {
                        best[m][p] = cost;
                        from[m][p] = q;
                    }
                }
            }
        }
        if (best[lines][count] == kInfinity) {
            continue;
        }
        result.fits = true;
        result.cost = best[lines][count];
        result.ends.assign(lines, 0);
        std::size_t p = count;
        for (std::size_t m = lines; m > 0; --m) {
            result.ends[m - 1] = first + p;
            p = from[m][p];
        }
        return result;
    }
    return result;
}

// Cuts the words [first, last), which share one speaker and have no long pause, into cues;
// `next_start` is when the next words after them begin (infinity when none follow).
void cut_run(const std::vector<Token>& tokens, const Widths& widths, std::size_t first,
             std::size_t last, double next_start, const ReadableSettings& settings,
             std::vector<Segment>& cues) {
    const std::size_t lead =
        tokens[first].speaker.empty() ? 0 : text::code_point_count(tokens[first].speaker) + 2;
    const std::size_t max_width = settings.max_lines * (settings.max_line_chars + 1);
    const std::size_t count = last - first;
    std::vector<double> best(count + 1, kInfinity);
    std::vector<std::size_t> from(count + 1, 0);
    best[0] = 0.0;
    for (std::size_t j = 1; j <= count; ++j) {
        for (std::size_t i = j; i-- > 0;) {
            const std::size_t a = first + i;
            const std::size_t b = first + j;
            const bool single = j - i == 1;
            const std::size_t width = widths.of(a, b);
            const double spoken = tokens[b - 1].end - tokens[a].start;
            if (!single && (width + lead > max_width || spoken > settings.max_cue_seconds)) {
                break;  // an earlier start only makes the cue longer
            }
            if (best[i] == kInfinity) {
                continue;
            }
            const Wrap wrap = wrap_words(tokens, widths, a, b, lead, settings);
            if (!wrap.fits) {
                continue;
            }
            double cost = best[i] + kPerCue + wrap.cost;
            if (width < kShortCueChars) {
                cost += kPerMissingChar * static_cast<double>(kShortCueChars - width);
            }
            if (j < count) {
                cost += kCueBreakWeight * break_cost(tokens[b - 1], tokens[b]);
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
        const Wrap wrap = wrap_words(tokens, widths, a, b, lead, settings);
        Segment cue;
        cue.start = tokens[a].start;
        cue.end = tokens[b - 1].end;
        std::size_t line_start = a;
        for (std::size_t line_end : wrap.ends) {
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
            cue.speaker = tokens[a].speaker;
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
        if (cue.has_speaker()) {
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
    std::size_t first = 0;
    while (first < tokens.size()) {
        std::size_t last = first + 1;
        while (last < tokens.size() && tokens[last].speaker == tokens[first].speaker &&
               tokens[last].start - tokens[last - 1].end <= settings.max_pause_seconds) {
            ++last;
        }
        const double next_start = last < tokens.size() ? tokens[last].start : kInfinity;
        cut_run(tokens, widths, first, last, next_start, settings, result.segments);
        first = last;
    }
    settle_times(result.segments, settings);
    return result;
}

std::string export_srt_readable(const Transcript& transcript, const ReadableSettings& settings) {
    return export_srt(readable_transcript(transcript, settings));
}

std::string export_vtt_readable(const Transcript& transcript, const ReadableSettings& settings) {
    return export_vtt(readable_transcript(transcript, settings));
}

}  // namespace clipwise::content
