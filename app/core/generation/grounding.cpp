/*
 * Checks a model's answer against the transcript and turns it into output fields that can be kept.
 * _coerce is the entry: it normalises the answer once, then handles the fields one after another,
 * and the helpers trim, filter, repair or fill in values and append to one shared list of
 * warnings. Titles come before the thumbnail prompt, which uses the first title. Chapters are
 * spread anew over the recording when their count or times are unusable, and then pass the
 * platform rules. Flaws mostly become warnings; GenerationParseError is left for chapters that
 * cannot be repaired and for answers without primary content. detect_generic_output looks at the
 * finished fields afterwards and changes nothing.
 */
#include "core/generation/grounding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include <QRegularExpression>
#include <QString>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/short_ideas.h"
#include "core/generation/text_rules.h"

namespace clipwise::generation {

namespace {

using json::Json;

constexpr std::size_t kMaxTitleItems = 20;
constexpr std::size_t kMaxTitleInput = 400;
constexpr std::size_t kMaxHashtagItems = 50;
constexpr std::size_t kMaxHashtagInput = 100;
constexpr std::size_t kMaxChapterLabel = 200;
constexpr std::size_t kMaxDescription = 8000;
constexpr std::size_t kMaxThumbnailPrompt = 4000;
// Counts the leading '#', so at most 59 characters may follow it.
constexpr std::size_t kMaxHashtagLength = 60;

// Searched as plain substrings of lower-cased output, so a new entry has to be written in lower
// case to be found.
constexpr std::string_view kGenericPhrases[] = {"subscribe for more tips", "useful steps explained",
                                                "the result you want", "show result",
                                                "learn how to captivate your audience"};

// The last resort for filling up hashtags; these do not come from the transcript, and the
// candidates that do are tried first.
constexpr std::string_view kFallbackHashtags[] = {
    "clipwise",   "videohighlights",    "contentstrategy",   "creatorinsights", "videotopics",
    "keymoments", "transcriptinsights", "contenthighlights", "videocontent",    "topicbreakdown"};

// Keys a model may use that the reader understands (wrappers and aliases); they are not "extra".
const std::set<std::string, std::less<>> kKnownNonOutputKeys = {"hooks",
                                                                "output",
                                                                "result",
                                                                "tiktok",
                                                                "titles",
                                                                "content",
                                                                "results",
                                                                "youtube",
                                                                "instagram",
                                                                "description",
                                                                "tiktok_caption",
                                                                "short_candidates",
                                                                "youtube_chapters",
                                                                "instagram_caption",
                                                                "short_clip_candidates"};

constexpr const char* kGenericWarning =
    "Local generation completed, but the output may be too generic. Review before using.";

QString qs(std::string_view value) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

bool matches(const QRegularExpression& pattern, std::string_view value) {
    return pattern.match(qs(value)).hasMatch();
}

QRegularExpression unicode_regex(const char* pattern) {
    // With Unicode properties, \b and \s also work for accented and non-Latin letters; without
    // them a word boundary would fall in the middle of such a word.
    return QRegularExpression(
        QString::fromUtf8(pattern),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
}

bool is_output_key(std::string_view key) {
    return std::find(std::begin(JSON_KEYS), std::end(JSON_KEYS), key) != std::end(JSON_KEYS);
}

std::string rtrim(std::string_view value) {
    // Works on code points, so that a space of several UTF-8 bytes is removed whole and no broken
    // sequence remains.
    std::u32string u = text::to_u32(value);
    while (!u.empty() && text::is_space(u.back())) {
        u.pop_back();
    }
    return text::to_utf8(u);
}

std::string segment_texts_joined(const Transcript& transcript) {
    std::string joined;
    for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
        if (i > 0) {
            // The space keeps the last word of one segment from fusing with the first word of the
            // next, which would produce words nobody said.
            joined += ' ';
        }
        joined += transcript.segments[i].text;
    }
    return joined;
}

// Lower-cased runs of at least `min_length` letters, without stop words.
std::unordered_set<std::string> content_words(std::string_view value, std::size_t min_length) {
    // A set, so a word spoken fifty times counts once; callers ask whether a topic occurs, not how
    // often.
    std::unordered_set<std::string> words;
    for (const std::string& run : letter_runs(text::to_lower(value), min_length)) {
        if (!is_stopword(run)) {
            words.insert(run);
        }
    }
    return words;
}

// --- titles ------------------------------------------------------------------------------------

std::vector<std::string> coerce_titles(const Json& data, const Transcript& transcript,
                                       int title_count, std::vector<std::string>& warnings) {
    static const QRegularExpression kVague = unicode_regex(
        "\\b(?:the truth behind|what happened(?: to)?|useful steps|show result|raw:|moral of "
        "(?:the|this) story|guy|thing|stuff)\\b");
    // Finds lists of three or more items: a comma, some text, then another comma or a
    // free-standing "and" or "&". "Bread, knives and taxes" matches, "Bread and knives" does not.
    // Static, so both patterns are compiled once.
    static const QRegularExpression kMixed = unicode_regex(",[^,]+(?:,|\\s(?:and|&)\\s)");
    static constexpr std::string_view kClaims[] = {"admits", "destroys", "exposes", "hates",
                                                   "loves",  "proves",   "reveals", "slams"};

    const std::string transcript_lower = text::to_lower(segment_texts_joined(transcript));
    std::vector<std::string> titles =
        _flexible_str_list(data, "youtube_titles", kMaxTitleItems, kMaxTitleInput);
    for (std::string& title : titles) {
        // Too long a title is the only flaw that changes the text; the checks after it just add
        // warnings. They look at the shortened title, and rtrim removes a space left at the cut.
        if (text::code_point_count(title) > MAX_TITLE_LEN) {
            warnings.emplace_back("A title exceeded 100 characters and was truncated.");
            title = rtrim(cut(title, MAX_TITLE_LEN));
        }
        // Counts runs of letters and digits, so "Why bread fails" has three and gets the warning
        // although it is kept.
        if (alnum_runs(title).size() < 5) {
            warnings.emplace_back(
                "A YouTube title may be too short or generic; review before using.");
        }
        if (matches(kVague, title)) {
            warnings.emplace_back(
                "A YouTube title may use vague clickbait wording; review before using.");
        }
        if (matches(kMixed, title)) {
            warnings.emplace_back(
                "A YouTube title may mix unrelated moments; review before using.");
        }
        for (std::string_view claim : kClaims) {
            // The final "s" is dropped to get a stem: "admits" gives "admit", so "admitted" in the
            // transcript supports the claim. The title itself must contain the full form as a
            // whole word before the transcript is consulted.
            const std::u32string stem = text::to_u32(claim.substr(0, claim.size() - 1));
            if (contains_whole_word(title, claim) &&
                count_words_starting_with(transcript_lower, {stem}) == 0) {
                warnings.emplace_back(
                    "A YouTube title may contain an unsupported claim; review before using.");
                // One unsupported claim is enough; further ones in the same title would only
                // repeat the warning.
                break;
            }
        }
    }
    std::set<std::string> squashed;
    bool duplicates = false;
    for (const std::string& title : titles) {
        // The insert stands on the left of the ||, so it runs for every title. The other way
        // round, titles after the first duplicate would not be recorded.
        duplicates = !squashed.insert(squash_lower(title)).second || duplicates;
    }
    if (duplicates) {
        warnings.emplace_back("Some YouTube titles are duplicates; review before using.");
    }
    // A wrong number of titles is reported but not corrected: surplus titles stay and missing ones
    // are not invented.
    if (titles.empty()) {
        warnings.emplace_back(
            "Local AI omitted YouTube titles but other usable output was retained.");
    } else if (titles.size() != static_cast<std::size_t>(title_count)) {
        warnings.push_back("Local AI returned " + std::to_string(titles.size()) + " of " +
                           std::to_string(title_count) + " requested YouTube titles.");
    }
    return titles;
}

// --- hashtags ----------------------------------------------------------------------------------

// Up to `limit` transcript hashtags, in candidate order.
std::vector<std::string> transcript_hashtags(const Transcript& transcript, std::size_t limit) {
    std::vector<std::string> words;
    // The recording's title is put in front of the spoken text, so its words come first among
    // words of equal frequency.
    for (const std::string& run : letter_runs(
             text::to_lower(transcript.meta.title + " " + segment_texts_joined(transcript)), 3)) {
        if (!is_stopword(run)) {
            words.push_back(run);
        }
    }
    std::vector<std::string> tags;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view candidate) {
        const std::string clean = squash_lower(candidate);
        // The limit is enforced here, so the loops below may offer more candidates than fit. A
        // candidate of 59 characters still passes, as the '#' makes it 60.
        if (tags.size() >= limit || text::code_point_count(clean) < 3 ||
            text::code_point_count(clean) + 1 > kMaxHashtagLength) {
            return;
        }
        std::string tag = "#" + clean;
        if (seen.insert(tag).second) {
            tags.push_back(std::move(tag));
        }
    };

    std::map<std::string, std::size_t> counts;
    std::vector<std::string> order;
    for (const std::string& word : words) {
        // The count is zero only at the first occurrence, so `order` lists each word once, as
        // first met. The stable sort then keeps that order among equal counts: "bread oven bread
        // salt oven" gives bread, oven, salt.
        if (counts[word]++ == 0) {
            order.push_back(word);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return counts[a] > counts[b];
    });
    // At most the 30 most frequent single words are offered before word pairs get their turn.
    for (std::size_t i = 0; i < order.size() && i < 30; ++i) {
        add(order[i]);
    }
    // Neighbours in the filtered list, not in the speech: with a stop word between them dropped,
    // "flour" and "water" still join to "flourwater". Writing i + 1 < size, not i < size - 1,
    // avoids unsigned wrap-around on an empty list.
    for (std::size_t i = 0; i + 1 < words.size() && tags.size() < limit; ++i) {
        add(words[i] + words[i + 1]);
    }
    for (std::size_t i = 0; i + 2 < words.size() && tags.size() < limit; ++i) {
        add(words[i] + words[i + 1] + words[i + 2]);
    }
    // Reached with room left only when the transcript yields too few candidates; otherwise `add`
    // refuses each of these.
    for (std::string_view fallback : kFallbackHashtags) {
        add(fallback);
    }
    return tags;
}

std::vector<std::string> coerce_hashtags(const Json& data, const Transcript& transcript,
                                         int hashtag_count, std::vector<std::string>& warnings) {
    // Only words of four or more letters can vouch for a tag. A tag made up of shorter words is
    // not accepted from the model, even if they were spoken.
    const std::unordered_set<std::string> terms =
        content_words(segment_texts_joined(transcript), 4);
    std::vector<std::string> accepted;
    std::unordered_set<std::string> present;
    for (const std::string& item :
         _flexible_str_list(data, "hashtags", kMaxHashtagItems, kMaxHashtagInput)) {
        // One item of the answer may hold several hashtags, so each is judged by itself.
        for (std::string& tag : _platform_hashtags(item)) {
            const std::string clean = tag.substr(1);
            if (is_stopword(clean) || present.contains(tag)) {
                continue;
            }
            // A term anywhere inside the tag is enough: "bread" in the transcript supports
            // "#sourdoughbread".
            const bool grounded = std::any_of(
                terms.begin(), terms.end(),
                [&](const std::string& term) { return clean.find(term) != std::string::npos; });
            if (grounded) {
                present.insert(tag);
                accepted.push_back(std::move(tag));
            }
        }
    }
    const auto wanted = static_cast<std::size_t>(hashtag_count);
    if (accepted.size() < wanted) {
        // Every accepted tag can shadow at most one candidate.
        const std::size_t needed = wanted - accepted.size();
        // With 10 wanted and 4 accepted, 6 are needed and 10 candidates are requested: even if all
        // 4 accepted tags are among them, 6 new ones remain. The comparison keeps the sum from
        // overflowing.
        const std::size_t limit =
            needed > SIZE_MAX - accepted.size() ? SIZE_MAX : needed + accepted.size();
        for (std::string& tag : transcript_hashtags(transcript, limit)) {
            if (accepted.size() >= wanted) {
                break;
            }
            if (present.insert(tag).second) {
                accepted.push_back(std::move(tag));
            }
        }
    }
    // The model's own order decides which tags survive, as the surplus is cut from the end.
    if (accepted.size() > wanted) {
        accepted.resize(wanted);
    }
    // The ten fallback tags can fill a request of up to ten, so this is for larger requests on a
    // transcript with little to offer.
    if (accepted.size() < wanted) {
        warnings.push_back("Only " + std::to_string(accepted.size()) +
                           " transcript-grounded hashtags were available.");
    }
    return accepted;
}

// --- chapters ----------------------------------------------------------------------------------

// Whole seconds of the duration, never below 0. A hand-edited duration beyond about 95 years
// counts as 95 years, so that chapter index times seconds (both at most this) cannot overflow.
long long whole_seconds(double duration) {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0 and is
    // not converted to an integer.
    if (!(duration > 0.0)) {
        return 0;
    }
    constexpr double kCeiling = 3.0e9;
    return static_cast<long long>(std::floor(std::min(duration, kCeiling)));
}

std::optional<double> chapter_seconds(const Chapter& chapter) {
    return _parse_hhmmss(chapter.time);
}

bool chapters_valid(const std::vector<Chapter>& chapters, double duration) {
    if (chapters.empty()) {
        return false;
    }
    std::optional<double> previous;
    for (const Chapter& chapter : chapters) {
        const std::optional<double> at = chapter_seconds(chapter);
        // The first chapter must start at exactly 0 and each later one strictly after its
        // predecessor; a time that cannot be read fails the whole list.
        if (!at || (!previous && *at != 0.0) || (previous && *at <= *previous)) {
            return false;
        }
        previous = at;
    }
    // A duration of 0 gives nothing to compare with, so only the order has been checked then.
    // Otherwise the last start may exceed the duration by up to one second, which allows for
    // rounding.
    if (duration != 0.0) {
        if (*previous > duration + 1.0) {
            return false;
        }
        // Several chapters must reach into the last part of the recording: for 600 seconds the
        // last one has to start at 420 or later. A single chapter starts at 0 and is exempt.
        if (chapters.size() > 1 && *previous < 0.7 * duration) {
            return false;
        }
    }
    return true;
}

std::vector<Chapter> coerce_chapters(const Json& data, const Transcript& transcript,
                                     int chapter_count, std::vector<std::string>& warnings) {
    // A missing key gives a null value, which is not an array, so it is treated like a list
    // without any usable chapter.
    const Json listed = data.contains("chapters") ? data.at("chapters") : Json();
    std::vector<Chapter> chapters;
    if (listed.is_array()) {
        for (const Json& element : listed) {
            if (!element.is_object()) {
                continue;
            }
            // The first key present wins, whatever its type. An element whose "time" is a number
            // is skipped below even if it also has a readable "timestamp".
            const Json time = element.contains("time")        ? element.at("time")
                              : element.contains("timestamp") ? element.at("timestamp")
                                                              : Json();
            const Json label = element.contains("label")   ? element.at("label")
                               : element.contains("title") ? element.at("title")
                               : element.contains("topic") ? element.at("topic")
                                                           : Json();
            if (!time.is_string() || !label.is_string()) {
                continue;
            }
            Chapter chapter{text::trim(time.get<std::string>()),
                            cut(text::trim(label.get<std::string>()), kMaxChapterLabel)};
            // From here on each chapter in the list has a label and a readable time. Dropped
            // elements lower the count, which can by itself lead to a new spread below.
            if (chapter.label.empty() || !_parse_hhmmss(chapter.time)) {
                continue;
            }
            chapters.push_back(std::move(chapter));
        }
    }
    const std::size_t requested = static_cast<std::size_t>(chapter_count);
    const double duration = transcript.duration();
    const long long seconds = whole_seconds(duration);
    // A platform takes chapters of at least MIN_CHAPTER_GAP_SECONDS each, so a recording holds
    // this many at most. On one too short for the count asked, that many chapters are spread
    // over it (rather than the count asked, most of which the platform rule would then drop).
    // Media too short for the count of distinct seconds keeps its own error below.
    const long long fit = std::max(1LL, seconds / MIN_CHAPTER_GAP_SECONDS);
    // Were the gap 10 seconds, a 35-second recording would hold 3 chapters; with 5 requested it
    // counts as short and gets 3. A recording of 3 seconds fails the second test and takes the
    // other branch, where the error for too little time is raised.
    const bool short_recording = duration > 0.0 && fit < static_cast<long long>(requested) &&
                                 seconds >= static_cast<long long>(requested) - 1;
    const bool replaced = short_recording || chapters.size() != requested;
    bool realigned = false;
    if (short_recording) {
        // The model's chapters are handed over although their times are discarded: their labels
        // are used if the transcript has no spoken text.
        chapters = _grounded_chapters(transcript, static_cast<int>(fit), chapters);
    } else {
        if (chapters.size() != requested) {
            chapters = _grounded_chapters(transcript, chapter_count, chapters);
        }
        if (!chapters.empty() && !chapters_valid(chapters, duration)) {
            // Checked before calling _grounded_chapters, which would refuse the same case with a
            // message that does not mention the invalid timestamps.
            if (seconds < static_cast<long long>(chapters.size()) - 1) {
                throw GenerationParseError(
                    "Chapter timestamps were invalid and the video is too short to repair them.");
            }
            chapters = _grounded_chapters(transcript, static_cast<int>(chapters.size()), chapters);
            realigned = true;
        }
    }
    // Has to come last, as neither the model's times nor the even spread take account of silences,
    // minimum gaps or repeated labels. It can return fewer chapters than it was given, so the
    // warnings below count `ready`.
    std::vector<Chapter> ready = _platform_chapters(chapters, transcript);

    // Every warning says what is true of the chapters kept.
    if (replaced) {
        // The number reported as returned is that of the elements in the answer, including those
        // dropped above as unusable.
        warnings.push_back("Local AI returned " +
                           std::to_string(listed.is_array() ? listed.size() : 0) +
                           " chapters; Clipwise created exactly " + std::to_string(ready.size()) +
                           " transcript-grounded timestamps.");
    }
    if (realigned) {
        warnings.emplace_back(
            "Chapter timestamps were automatically aligned to transcript moments across the full "
            "video duration.");
    }
    if (ready != chapters) {
        warnings.emplace_back(
            "Chapters were adjusted so that video platforms accept them: distinct labels, "
            "starts where speech is, at least " +
            std::to_string(MIN_CHAPTER_GAP_SECONDS) + " seconds apart.");
    }
    if (ready.size() < requested) {
        const std::string counts = "Only " + std::to_string(ready.size()) + " of the " +
                                   std::to_string(requested) + " chapters asked for ";
        warnings.push_back(
            (short_recording ? counts + "fit this " + std::to_string(seconds) + "-second recording"
                             : counts + "were kept") +
            ": video platforms need each chapter to last at least " +
            std::to_string(MIN_CHAPTER_GAP_SECONDS) + " seconds.");
    }
    return ready;
}

// --- remaining fields ----------------------------------------------------------------------

std::string answer_text(const Json& data, const char* key) {
    auto it = data.find(key);
    // A missing key, a null and a value of another type all come out as empty text, so callers
    // need just one test for an omitted field.
    return it != data.end() && it->is_string() ? text::trim(it->get<std::string>()) : "";
}

bool has_primary_content(const OutputFields& fields, const KeySet& expected) {
    auto wanted = [&](const char* key) { return expected.contains(key); };
    // Hashtags, chapters and the thumbnail prompt are left out on purpose of the check: they can
    // be filled from the transcript alone, so counting them would let an empty answer pass. Each
    // field counts only if the settings call for it.
    return (wanted("youtube_titles") && !fields.youtube_titles.empty()) ||
           (wanted("youtube_description") && !fields.youtube_description.empty()) ||
           (wanted("tiktok_captions") && !fields.tiktok_captions.empty()) ||
           (wanted("instagram_captions") && !fields.instagram_captions.empty()) ||
           (wanted("shorts_hooks") && !fields.shorts_hooks.empty()) ||
           (wanted("shorts_ideas") && !fields.shorts_ideas.empty());
}

bool platform_selected(const content::ContentSettings& settings, std::string_view lowered) {
    // The names from the settings are trimmed and lower-cased before the comparison, so `lowered`
    // must already be in lower case.
    return std::any_of(
        settings.platforms.begin(), settings.platforms.end(),
        [&](const std::string& name) { return text::to_lower(text::trim(name)) == lowered; });
}

}  // namespace

// Walks the text once, collecting characters into a piece that is closed by any character that
// neither belongs in a tag nor joins words. "#sourdough-bread #Baking Tips" gives
// "#sourdoughbread" and "#bakingtips": the dash and the spaces vanish, and the second "#" ends the
// first tag.
std::vector<std::string> _platform_hashtags(std::string_view item) {
    // Inside a word run these join the words ("sourdough-bread", "Cooking Tips"); any other
    // character a hashtag cannot hold ends the hashtag there (".", "/", ",", a second "#").
    auto joins = [](char32_t c) {
        return text::is_space(c) || c == U'\'' || c == U'\u2019' ||
               QChar::category(c) == QChar::Punctuation_Dash;
    };
    auto allowed = [](char32_t c) { return c == U'_' || QChar::isLetter(c) || QChar::isDigit(c); };
    std::vector<std::string> tags;
    std::u32string piece;
    auto finish = [&] {
        // A piece that is too long is dropped whole, not shortened, since a cut could leave half a
        // word. It is cleared in either case, so the next tag starts empty.
        if (!piece.empty() && piece.size() + 1 <= kMaxHashtagLength) {
            std::string tag = "#" + text::to_lower(text::to_utf8(piece));
            if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
                tags.push_back(std::move(tag));
            }
        }
        piece.clear();
    };
    for (const char32_t c : text::to_u32(item)) {
        if (allowed(c)) {
            piece.push_back(c);
        } else if (!joins(c)) {
            finish();
        }
    }
    // The last tag usually has no closing character after it and would be lost without this call.
    finish();
    return tags;
}

std::vector<std::string> _grounded_hashtags(const Transcript& transcript) {
    // SIZE_MAX means no limit, so the result holds every pair and triple of neighbouring words
    // besides the frequent single ones.
    return transcript_hashtags(transcript, SIZE_MAX);
}

std::vector<Chapter> _grounded_chapters(const Transcript& transcript, int count,
                                        const std::vector<Chapter>& model_chapters) {
    const long long seconds_total = whole_seconds(transcript.duration());
    if (seconds_total < static_cast<long long>(count) - 1) {
        throw GenerationParseError("The media is too short for " + std::to_string(count) +
                                   " distinct whole-second timestamps.");
    }
    // Blank segments are left out so that neither the search nor the label window lands on
    // silence. The pointers refer into the transcript, which must outlive them.
    std::vector<const Segment*> spoken;
    for (const Segment& segment : transcript.segments) {
        if (!text::trim(segment.text).empty()) {
            spoken.push_back(&segment);
        }
    }
    // Spoken segments ordered by start (list position on equal starts) for the nearest search.
    std::vector<std::size_t> by_start(spoken.size());
    // `spoken` stays in transcript order, which the label window relies on, while this index list
    // is sorted by start. The binary search needs sorted starts, and the transcript is not assumed
    // to have them.
    for (std::size_t i = 0; i < by_start.size(); ++i) {
        by_start[i] = i;
    }
    std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
        return spoken[a]->start < spoken[b]->start;
    });
    auto nearest = [&](double seconds) {
        // In start order only the first segment at or after the moment and the one just before it
        // can hold the smallest distance. With starts at 12 and 17 and a moment of 15, `best`
        // becomes 2.
        const auto it = std::lower_bound(
            by_start.begin(), by_start.end(), seconds,
            [&](std::size_t index, double value) { return spoken[index]->start < value; });
        double best = INFINITY;
        if (it != by_start.end()) {
            best = std::fabs(spoken[*it]->start - seconds);
        }
        if (it != by_start.begin()) {
            best = std::min(best, std::fabs(spoken[*std::prev(it)]->start - seconds));
        }
        // Earliest in the list among all segments at that distance (on either side).
        std::size_t chosen = SIZE_MAX;
        for (double start : {seconds - best, seconds + best}) {
            auto run = std::lower_bound(
                by_start.begin(), by_start.end(), start,
                [&](std::size_t index, double value) { return spoken[index]->start < value; });
            for (; run != by_start.end() && spoken[*run]->start == start; ++run) {
                chosen = std::min(chosen, *run);
            }
        }
        return chosen;
    };

    std::vector<Chapter> chapters;
    chapters.reserve(static_cast<std::size_t>(std::max(count, 0)));
    // Places chapter i at i * total / count, multiplying first so that rounding down does not add
    // up: 5 chapters in 600 seconds start at 0, 120, 240, 360 and 480. The last one starts before
    // the end, which leaves it some length.
    for (int i = 0; i < count; ++i) {
        // i <= seconds_total here, so the product stays below 9.0e18.
        const auto seconds = static_cast<long long>(static_cast<unsigned long long>(i) *
                                                    static_cast<unsigned long long>(seconds_total) /
                                                    static_cast<unsigned long long>(count));
        std::string label;
        if (!spoken.empty()) {
            const std::size_t centre = nearest(static_cast<double>(seconds));
            // The label is drawn from up to nine segments, three before the centre and five after
            // it: a centre of 10 takes 7 to 15. The test before subtracting prevents an unsigned
            // wrap near the beginning.
            const std::size_t from = centre >= 3 ? centre - 3 : 0;
            const std::size_t to = std::min(spoken.size() - 1, centre + 5);
            std::string joined;
            for (std::size_t k = from; k <= to; ++k) {
                joined += (k > from ? " " : "") + spoken[k]->text;
            }
            label = _chapter_label_from_text(joined, static_cast<std::size_t>(i));
        } else if (!model_chapters.empty()) {
            // Without spoken text the model's labels are stretched over the new chapters, rounding
            // to the nearest label and halves to the even one. With 3 labels for 5 chapters the
            // picks are 0, 0, 1, 2, 2, so the first and last labels stay at the ends.
            const std::size_t last = model_chapters.size() - 1;
            const auto denominator = static_cast<std::size_t>(std::max(1, count - 1));
            const std::size_t numerator = static_cast<std::size_t>(i) * last;
            std::size_t pick = numerator / denominator;
            const std::size_t twice_remainder = 2 * (numerator % denominator);
            if (twice_remainder > denominator || (twice_remainder == denominator && pick % 2)) {
                ++pick;
            }
            label = model_chapters[std::min(pick, last)].label;
        } else {
            // With neither speech nor model labels a numbered name is used, so no chapter is left
            // without a label.
            label = "Chapter " + std::to_string(i + 1);
        }
        chapters.push_back({timecode::format_timestamp(static_cast<double>(seconds)), label});
    }
    return chapters;
}

std::vector<Chapter> _platform_chapters(const std::vector<Chapter>& chapters,
                                        const Transcript& transcript) {
    const std::vector<const Segment*> spoken = spoken_by_start(transcript);

    // Where speech resumes when `seconds` lies in a long silence, else `seconds`.
    auto out_of_silence = [&](long long seconds) {
        const auto at = static_cast<double>(seconds);
        // Starts at 0, so silence before the first word counts as well: a chapter placed in a long
        // wordless intro moves to where speech begins.
        double silent_since = 0.0;
        for (const Segment* segment : spoken) {
            if (segment->start > at) {
                // The whole silence is measured, from the latest end of speech to the next start,
                // not just the part after the chapter. Rounding up keeps the chapter from starting
                // before the speech: 47.2 becomes 48.
                if (segment->start - silent_since >= LONG_SILENCE_SECONDS) {
                    return static_cast<long long>(std::ceil(segment->start));
                }
                return seconds;
            }
            if (segment->end >= at) {
                return seconds;  // inside this segment
            }
            // Segments can overlap, so the latest end is kept. After segments from 0 to 20 and
            // from 5 to 8, silence begins at 20, not at 8.
            silent_since = std::max(silent_since, segment->end);
        }
        return seconds;  // after the last speech: nothing later to move to
    };

    struct Placed {
        long long seconds;
        std::string label;
    };
    std::vector<Placed> placed;
    for (const Chapter& chapter : chapters) {
        const std::optional<double> at = _parse_hhmmss(chapter.time);
        if (!at) {
            continue;
        }
        const auto seconds = static_cast<long long>(*at);
        // The first readable chapter goes to 0 whatever its own time and even if the recording
        // opens with silence, because the chapter list has to start at the beginning. Only later
        // ones are moved out of silences.
        placed.push_back({placed.empty() ? 0 : out_of_silence(seconds), chapter.label});
    }
    // The model's order is not guaranteed, and the gap test below compares neighbours only. Being
    // stable, the sort leaves the opening chapter in front of others that also land on 0. Two
    // chapters in one silence meet at the same second, and the gap test then resolves that.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.seconds < b.seconds; });

    std::vector<Placed> kept;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Distances are measured from the last chapter kept, not from the previous one in the
        // list, so a run of close chapters cannot slip through step by step.
        if (kept.empty() || placed[i].seconds - kept.back().seconds >= MIN_CHAPTER_GAP_SECONDS) {
            kept.push_back(placed[i]);
            continue;
        }
        // Too close. The last chapter still marks the end of the video: it takes the place of
        // the one before it when that one is not the opening chapter and the gap then holds.
        const bool last = i + 1 == placed.size();
        // Were the gap 10 seconds, then with 0 and 50 kept and the last chapter at 55, the 55
        // would replace the 50. With only the opening chapter kept, the last one is dropped, so
        // the start at 0 survives.
        if (last && kept.size() > 1 &&
            placed[i].seconds - kept[kept.size() - 2].seconds >= MIN_CHAPTER_GAP_SECONDS) {
            kept.back() = placed[i];
        }
    }

    std::set<std::string> used;
    std::vector<Chapter> ready;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::string label = text::trim(kept[i].label);
        // Labels are compared without regard to case, so "Intro" and "intro" count as the same.
        // The first chapter with a label keeps it; later ones get a new label from their own
        // words.
        if (label.empty() || used.contains(text::to_lower(label))) {
            // The words spoken from this chapter's start up to the next chapter.
            const double from = static_cast<double>(kept[i].seconds);
            const double to = i + 1 < kept.size() ? static_cast<double>(kept[i + 1].seconds)
                                                  : std::numeric_limits<double>::infinity();
            std::string joined;
            for (const Segment* segment : spoken) {
                // Takes segments that overlap the chapter. For one from 120 to 240, a segment from
                // 115 to 125 belongs to it, while one starting at exactly 240 belongs to the next.
                // The last chapter has no upper bound.
                if (segment->end > from && segment->start < to) {
                    joined += (joined.empty() ? "" : " ") + segment->text;
                }
            }
            label = _chapter_label_from_text(joined, i);
            // The derived label may also be taken already. Adding the start time tells them apart,
            // as the chapters kept have different starts.
            if (used.contains(text::to_lower(label))) {
                label += " (" + timecode::format_timestamp(from) + ")";
            }
        }
        used.insert(text::to_lower(label));
        ready.push_back({timecode::format_timestamp(static_cast<double>(kept[i].seconds)), label});
    }
    return ready;
}

std::string _enhance_thumbnail_prompt(std::string_view raw_prompt, const Transcript& transcript,
                                      std::string_view title,
                                      const content::ContentSettings& settings) {
    const std::string prompt = text::trim(raw_prompt);
    const std::string lowered = text::to_lower(prompt);
    auto names = [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; };
    // A prompt of 90 words or more that mentions all five aspects is considered complete and
    // returned with only its outer spaces removed. Failing any one condition, it is extended
    // below.
    if (text::split_whitespace(prompt).size() >= 90 && names("composition") && names("lighting") &&
        names("palette") && names("overlay") && names("negative")) {
        return prompt;
    }

    std::string anchors = text::join(_dominant_topic_anchors(transcript, 8), ", ");
    // No word of the transcript is repeated often enough to serve as a topic, as in a very short
    // recording, so the opening words of the first three segments stand in.
    if (anchors.empty()) {
        std::vector<std::string> opening;
        for (std::size_t i = 0; i < transcript.segments.size() && i < 3; ++i) {
            opening.push_back(text::trim(transcript.segments[i].text));
        }
        anchors = first_words(text::join(opening, " "), 24);
    }
    // Takes the first five words of the title without punctuation, in capitals: "Why Your
    // Sourdough Bread Fails Every Time" becomes "WHY YOUR SOURDOUGH BREAD FAILS".
    std::vector<std::string> overlay_words = alnum_runs(title);
    if (overlay_words.size() > 5) {
        overlay_words.resize(5);
    }
    const std::string overlay = to_upper(text::join(overlay_words, " "));

    std::vector<std::string> parts;
    parts.push_back(prompt.empty() ? "Create a transcript-grounded visual for: " + anchors + "."
                                   : prompt);
    parts.push_back("Format: " + settings.thumbnail_format +
                    ". Visual style: " + settings.thumbnail_style + ".");
    parts.push_back(
        "Ground every visible story detail in these dominant transcript topics: " + anchors + ".");
    // Each marker is looked up in the lower-cased prompt and must therefore be lower case itself.
    // Where the prompt already mentions the aspect, the sentence is left out, so the standard
    // wording does not contradict the model's own.
    const std::pair<std::string_view, std::string> details[] = {
        {"composition",
         "Composition: one dominant focal subject on a rule-of-thirds layout, strong "
         "foreground/background separation, and intentional empty space for readable text."},
        {"expression",
         "Expression or focal action: show the transcript's central emotion or action; otherwise "
         "emphasize the key object or event."},
        {"background",
         "Background: simplified, topic-specific, and free of stock-looking clutter."},
        {"lighting",
         "Lighting: cinematic directional key light, crisp rim separation, and deep controlled "
         "shadows."},
        {"palette", "Color palette: two high-contrast brand-safe colors plus one accent."},
        {"overlay",
         "Text overlay: \"" + overlay + "\", 2-5 bold mobile-readable words, no additional text."},
        {"camera",
         "Camera: close or medium-close framing, realistic depth, and sharp focal detail."},
        {"negative",
         "Negative constraints: no invented people, logos, facts, extra fingers, unreadable text, "
         "watermarks, tiny subjects, generic stock imagery, or misleading clickbait."},
    };
    for (const auto& [marker, sentence] : details) {
        if (!names(marker)) {
            parts.push_back(sentence);
        }
    }
    // The model's own prompt stands first, so if the text is too long, the standard sentences at
    // the end are what gets cut.
    return cut(text::join(parts, " "), kMaxThumbnailPrompt);
}

std::vector<std::string> _empty_expected_fields(const OutputFields& fields,
                                                const KeySet& expected) {
    // Names every output key with its state of emptiness; the two plain texts count as empty when
    // they hold only spaces.
    const std::map<std::string, bool> empty = {
        {"youtube_titles", fields.youtube_titles.empty()},
        {"youtube_description", text::trim(fields.youtube_description).empty()},
        {"thumbnail_prompt", text::trim(fields.thumbnail_prompt).empty()},
        {"shorts_hooks", fields.shorts_hooks.empty()},
        {"tiktok_captions", fields.tiktok_captions.empty()},
        {"instagram_captions", fields.instagram_captions.empty()},
        {"hashtags", fields.hashtags.empty()},
        {"chapters", fields.chapters.empty()},
        {"ctas", fields.ctas.empty()},
        {"shorts_ideas", fields.shorts_ideas.empty()},
    };
    std::vector<std::string> keys;
    for (const std::string& key : expected) {  // already sorted by code point
        const auto it = empty.find(key);
        // A key missing from the map is reported as empty. A new output field must therefore be
        // added there too, or generate would retry for it and warn each time the settings ask for
        // it.
        if (it == empty.end() || it->second) {
            keys.push_back(key);
        }
    }
    return keys;
}

CoercedAnswer _coerce(const Json& answer, const Transcript& transcript,
                      const content::ContentSettings& settings) {
    // All lookups below use the normalised form, in which wrappers and aliases have been dealt
    // with; reading `answer` directly would miss them.
    const Json data = _normalise_generation_data(answer);
    const KeySet expected = expected_output_keys(settings);
    auto wanted = [&](const char* key) { return expected.contains(key); };
    CoercedAnswer result;
    OutputFields& fields = result.fields;
    std::vector<std::string>& warnings = result.warnings;

    std::vector<std::string> extra;
    for (const auto& [key, value] : data.items()) {
        (void)value;
        // Known wrappers and aliases are not reported, as the reader understands them. Anything
        // else is only named in a warning and has no further effect.
        if (!is_output_key(key) && !kKnownNonOutputKeys.contains(key)) {
            extra.push_back(key);
        }
    }
    std::sort(extra.begin(), extra.end());
    if (!extra.empty()) {
        warnings.push_back("Local AI returned extra fields that were ignored: " +
                           text::join(extra, ", "));
    }

    if (wanted("youtube_titles")) {
        fields.youtube_titles =
            coerce_titles(data, transcript, requested_titles(settings), warnings);
    }
    // Not tied to the platform choice, and an answer without hashtags still gets some, since the
    // helper fills up from the transcript.
    fields.hashtags = coerce_hashtags(data, transcript, requested_hashtags(settings), warnings);
    if (wanted("chapters")) {
        fields.chapters = coerce_chapters(data, transcript, requested_chapters(settings), warnings);
    }
    if (wanted("shorts_ideas")) {
        // A missing key is passed on as null, so the decision about absent ideas, with its
        // warnings, stays in one place.
        ShortIdeasResult ideas = _coerce_short_ideas(
            data.contains("shorts_ideas") ? data.at("shorts_ideas") : Json(), transcript, settings);
        fields.shorts_ideas = std::move(ideas.ideas);
        warnings.insert(warnings.end(), ideas.warnings.begin(), ideas.warnings.end());
    }
    if (wanted("youtube_description")) {
        fields.youtube_description = cut(answer_text(data, "youtube_description"), kMaxDescription);
        if (fields.youtube_description.empty()) {
            warnings.emplace_back(
                "Local AI omitted the YouTube description but other usable output was retained.");
        }
    }
    if (wanted("thumbnail_prompt")) {
        // The overlay text needs some title: the model's first one, else the recording's, else a
        // fixed phrase. The titles must therefore have been handled before this point.
        const std::string title = !fields.youtube_titles.empty()   ? fields.youtube_titles.front()
                                  : !transcript.meta.title.empty() ? transcript.meta.title
                                                                   : "Video highlight";
        fields.thumbnail_prompt = _enhance_thumbnail_prompt(answer_text(data, "thumbnail_prompt"),
                                                            transcript, title, settings);
        if (text::code_point_count(fields.thumbnail_prompt) > kMaxThumbnailPrompt) {
            throw GenerationParseError("thumbnail_prompt exceeded 4000 characters.");
        }
    }
    if (wanted("shorts_hooks")) {
        fields.shorts_hooks = _flexible_str_list(data, "shorts_hooks", 20, 300);
    }
    if (wanted("tiktok_captions")) {
        fields.tiktok_captions = _flexible_str_list(data, "tiktok_captions", 20, 2200);
    }
    if (wanted("instagram_captions")) {
        fields.instagram_captions = _flexible_str_list(data, "instagram_captions", 20, 2200);
    }
    fields.ctas = _flexible_str_list(data, "ctas", 20, 300);

    // The two tables share their keys. A field added here needs a label as well, because at()
    // throws when the key is unknown.
    const std::pair<const char*, const std::vector<std::string>*> omissions[] = {
        {"tiktok_captions", &fields.tiktok_captions},
        {"instagram_captions", &fields.instagram_captions},
        {"shorts_hooks", &fields.shorts_hooks},
        {"ctas", &fields.ctas}};
    const std::map<std::string_view, const char*> labels = {
        {"tiktok_captions", "TikTok captions"},
        {"instagram_captions", "Instagram captions"},
        {"shorts_hooks", "short-form hooks"},
        {"ctas", "calls to action"}};
    for (const auto& [key, list] : omissions) {
        if (wanted(key) && list->empty()) {
            warnings.push_back(std::string("Local AI omitted ") + labels.at(key) +
                               "; other usable output was retained.");
        }
    }

    // Checked last, when all fields are filled. In generate this exception leads to the retry with
    // a correction note, or, after a stop, turns the kept fields back into a cancellation.
    if (!has_primary_content(fields, expected)) {
        throw GenerationParseError(
            "Local generation returned no usable content for the selected platforms.");
    }
    return result;
}

std::vector<std::string> detect_generic_output(const OutputFields& fields,
                                               const Transcript& transcript,
                                               const content::ContentSettings& settings) {
    // Gathers all text a reader would see, including chapter labels and the hooks and captions of
    // the short ideas, and judges it as one lower-cased string.
    std::vector<std::string> pieces = {fields.youtube_description, fields.thumbnail_prompt};
    for (const auto* list : {&fields.youtube_titles, &fields.shorts_hooks, &fields.tiktok_captions,
                             &fields.instagram_captions, &fields.hashtags, &fields.ctas}) {
        pieces.insert(pieces.end(), list->begin(), list->end());
    }
    for (const Chapter& chapter : fields.chapters) {
        pieces.push_back(chapter.label);
    }
    for (const ShortIdea& idea : fields.shorts_ideas) {
        pieces.push_back(idea.hook);
        pieces.push_back(idea.caption);
    }
    const std::string output = text::to_lower(text::join(pieces, " "));

    // A single stock phrase is enough, and so is a total below 220 characters, which is little for
    // all fields together.
    bool weak = std::any_of(std::begin(kGenericPhrases), std::end(kGenericPhrases),
                            [&](std::string_view phrase) {
                                return output.find(phrase) != std::string::npos;
                            }) ||
                text::code_point_count(output) < 220;

    if (!weak) {
        const std::unordered_set<std::string> topics =
            content_words(segment_texts_joined(transcript), 5);
        // With fewer than three distinct words of five or more letters, the transcript says too
        // little about its topic for a missing overlap to mean anything. Otherwise at least two of
        // them must appear in the output; a match inside a longer word counts.
        if (topics.size() >= 3) {
            std::size_t overlap = 0;
            for (const std::string& topic : topics) {
                if (output.find(topic) != std::string::npos && ++overlap == 2) {
                    break;  // two are enough to pass
                }
            }
            weak = overlap < 2;
        }
    }

    std::vector<std::string> platform_texts;
    for (const auto* list :
         {&fields.youtube_titles, &fields.tiktok_captions, &fields.instagram_captions}) {
        const std::string joined = text::join(*list, " ");
        // Empty lists are left out of the comparison. Otherwise two platforms without content
        // would look like identical texts.
        if (!joined.empty()) {
            platform_texts.push_back(squash_lower(joined));
        }
    }
    // The same text for every platform means nothing was adapted to any of them. At least two are
    // needed, since a single text is trivially equal to itself.
    if (platform_texts.size() >= 2 &&
        std::all_of(platform_texts.begin(), platform_texts.end(),
                    [&](const std::string& t) { return t == platform_texts.front(); })) {
        weak = true;
    }
    // Judged by the platforms chosen, so a selected platform without its main list is weak even if
    // the other texts are long and specific.
    if ((platform_selected(settings, "youtube") && fields.youtube_titles.empty()) ||
        (platform_selected(settings, "tiktok") && fields.tiktok_captions.empty()) ||
        (platform_selected(settings, "instagram") && fields.instagram_captions.empty())) {
        weak = true;
    }
    if (expected_output_keys(settings).contains("chapters") && fields.chapters.empty()) {
        weak = true;
    }
    // However many of the tests fail, there is one warning, and the fields themselves remain as
    // they are.
    return weak ? std::vector<std::string>{kGenericWarning} : std::vector<std::string>{};
}

}  // namespace clipwise::generation
