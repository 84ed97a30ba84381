/*
 * Turns the JSON a model returned for short clips into finished ShortIdea records whose times are
 * tied to the transcript. _coerce_short_ideas drives it: it gathers candidate objects, or builds
 * some from the highest-scoring segments, and reads a time range from each. A usable range is kept
 * and lengthened if too brief; an unusable one is replaced by the spoken segment that best matches
 * the candidate's words. A set of used start times is passed from candidate to candidate, so their
 * order affects where later ones land. Empty text fields are then filled from the transcript, and
 * a final pass can replace the whole set when every clip starts early in a long recording.
 */
#include "core/generation/short_ideas.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/generation/text_rules.h"

namespace clipwise::generation {

namespace {

using json::Json;

// Limits the list positions looked at, not the objects kept: an entry that is not an object still
// uses up one of the 20 places.
constexpr std::size_t kMaxCandidates = 20;
constexpr const char* kOmittedWarning =
    "Local AI omitted short candidates; Clipwise selected transcript-grounded moments.";
constexpr const char* kGroundedWarning =
    "A short candidate had missing/invalid timestamps; Clipwise grounded it to a transcript "
    "moment.";
constexpr const char* kExtendedWarning =
    "A short candidate was too brief; Clipwise extended it within the transcript duration.";
constexpr const char* kBunchedWarning =
    "Local AI bunched all short candidates near the beginning; Clipwise selected strong "
    "transcript moments across the full video.";
constexpr const char* kDefaultWhy =
    "A concise transcript-grounded moment with standalone context and retention potential.";
constexpr const char* kReplacementWhy =
    "Strong transcript-grounded moment selected from a distinct part of the video for "
    "standalone context and retention potential.";

// The member's text form; a missing key or null gives "".
std::string member_text(const Json& item, const char* key) {
    auto it = item.find(key);
    return it == item.end() ? std::string() : json_text(*it);
}

bool has_key(const Json& item, const char* key) {
    return item.contains(key);
}

// The first key of `keys` that is present decides; later keys are fallbacks for missing ones.
std::string first_present_text(const Json& item, std::initializer_list<const char*> keys) {
    // Presence decides, not content: {"hook": "", "title": "X"} gives "", so the caller's own
    // default applies and "X" is not used.
    for (const char* key : keys) {
        if (has_key(item, key)) {
            return member_text(item, key);
        }
    }
    return {};
}

// Every "H:MM:SS" .. "HHH:MM:SS" in the text, in order.
std::vector<std::string> clock_times(std::string_view text) {
    std::vector<std::string> times;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Two digits from 00 to 59. The bounds test comes first, so it may be asked about positions at
    // or past the end of the text.
    auto sixty = [&](std::size_t at) {
        return at + 1 < text.size() && text[at] >= '0' && text[at] <= '5' && digit(text[at + 1]);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // Up to three hour digits directly before a colon; longer digit runs match their tail.
        if (!digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t run_end = i;
        while (run_end < text.size() && digit(text[run_end])) {
            ++run_end;
        }
        // Keeps at most the last three digits of the run, so "12345:06:07" gives "345:06:07". The
        // guard on run_end stops the unsigned subtraction from wrapping below zero.
        const std::size_t hour_start = std::max(i, run_end >= 3 ? run_end - 3 : 0);
        // ":MM:SS" takes six characters, so the length test has to come first; it keeps the direct
        // reads at run_end and run_end + 3 inside the text.
        if (run_end + 6 <= text.size() && text[run_end] == ':' && sixty(run_end + 1) &&
            text[run_end + 3] == ':' && sixty(run_end + 4)) {
            times.emplace_back(text.substr(hour_start, run_end + 6 - hour_start));
            i = run_end + 6;
        } else {
            // Only the digits are skipped, not the colon groups after them, so a following group
            // can still begin a time: in "99:75:01:02" the run "99" fails and "75:01:02" is found.
            i = run_end;
        }
    }
    return times;
}

// Scores how attention-grabbing a segment is: 4 per hook word, 2 per question or exclamation mark,
// and one per eight words up to 3. "why did it fail?" gets 4 + 2 + 0 = 6. Entries such as
// "surpris" are stems and depend on matching by word beginning.
std::size_t short_score(std::string_view segment_text) {
    static const std::vector<std::u32string_view> kHookWords = {
        U"never", U"surpris", U"secret",   U"mistake",   U"warning",    U"problem",
        U"why",   U"how",     U"fight",    U"disagree",  U"controvers", U"funny",
        U"laugh", U"angry",   U"shocking", U"important", U"best",       U"worst"};
    const std::size_t words = text::split_whitespace(segment_text).size();
    return 4 * count_words_starting_with(segment_text, kHookWords) +
           2 * count_char(segment_text, '?') + 2 * count_char(segment_text, '!') +
           std::min<std::size_t>(3, words / 8);
}

// Candidate words: runs of four or more letters, lower-cased, no stop words.
std::set<std::string> candidate_terms(const Json& item) {
    std::string joined;
    for (const char* key : {"hook", "title", "caption", "why_it_works", "why", "reason"}) {
        joined += member_text(item, key);
        // The space keeps the last word of one field from joining the first word of the next into
        // a single letter run.
        joined += ' ';
    }
    std::set<std::string> terms;
    for (const std::string& run : letter_runs(text::to_lower(joined), 4)) {
        if (!is_stopword(run)) {
            terms.insert(run);
        }
    }
    return terms;
}

std::string on_screen_from_hook(std::string_view hook) {
    return to_upper(first_words(hook, 6));
}

// Trimmed text of the segment whose start is nearest to `seconds` (earliest on ties).
std::string nearest_segment_text(const Transcript& transcript, double seconds) {
    const Segment* nearest = nullptr;
    double best = 0.0;
    for (const Segment& segment : transcript.segments) {
        const double distance = std::fabs(segment.start - seconds);
        if (!nearest || distance < best) {
            nearest = &segment;
            best = distance;
        }
    }
    // Without segments the evidence is empty, and callers must cope with an empty string.
    return nearest ? text::trim(nearest->text) : std::string();
}

// Accepts a JSON list or a comma-separated string. "best_platforms" wins whenever the key exists,
// so a null there leads to the names from the settings and not to "platforms".
std::vector<std::string> platforms_of(const Json& item, const content::ContentSettings& settings) {
    const char* key = has_key(item, "best_platforms") ? "best_platforms" : "platforms";
    Json value = item.contains(key) ? item.at(key) : Json();
    if (value.is_string()) {
        Json pieces = Json::array();
        // `rest` is a view into the string held by `value`, so `value` may be replaced only after
        // this loop has finished.
        for (std::string_view rest = value.get_ref<const std::string&>();;) {
            const std::size_t comma = rest.find(',');
            const std::string piece = text::trim(rest.substr(0, comma));
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        value = std::move(pieces);
    }
    // Also reached by a string holding nothing but commas and blanks, which the split above turned
    // into an empty list.
    if (!value.is_array() || value.empty()) {
        return _short_platform_names(settings);
    }
    std::vector<std::string> platforms;
    for (const Json& entry : value) {
        std::string name = json_text(entry);
        if (!text::trim(name).empty()) {
            platforms.push_back(std::move(name));
        }
    }
    return platforms;
}

// Takes the first run of digits and clamps it to 1..10: "8/10" gives 8, "95" gives 10, "0" gives
// 1, and text without digits gives 7.
int confidence_of(const Json& item) {
    const auto digits = has_key(item, "confidence")
                            ? first_digit_run(member_text(item, "confidence"))
                            : std::nullopt;
    return static_cast<int>(std::clamp<long long>(digits.value_or(7), 1, 10));
}

// Keeps the start in seconds beside the idea, because the idea holds its times as formatted text
// and the check for bunched clips needs to compare numbers.
struct Candidate {
    ShortIdea idea;
    double start_seconds = 0.0;
};

}  // namespace

// Compares trimmed, lower-cased names and returns them in a fixed order, whatever the order in the
// settings. The result is never empty, so callers can use it as a last resort.
std::vector<std::string> _short_platform_names(const content::ContentSettings& settings) {
    auto selected = [&](std::string_view lowered) {
        return std::any_of(
            settings.platforms.begin(), settings.platforms.end(),
            [&](const std::string& name) { return text::to_lower(text::trim(name)) == lowered; });
    };
    std::vector<std::string> names;
    if (selected("tiktok")) {
        names.emplace_back("TikTok");
    }
    if (selected("instagram")) {
        names.emplace_back("Instagram Reels");
    }
    if (selected("youtube")) {
        names.emplace_back("YouTube Shorts");
    }
    if (names.empty()) {
        names.emplace_back("Short-form video");
    }
    return names;
}

// Reads a range from separate start and end fields first, then from clock times inside a combined
// field: "0:01:00 - 0:01:30" fills both ends. Either end can remain unset and the order of the two
// is not checked here; _coerce_short_ideas does both checks.
ShortRange _parse_short_range(const Json& item) {
    const std::vector<std::string> times =
        clock_times(first_present_text(item, {"timestamp", "time"}));
    std::string start_text = first_present_text(item, {"start", "start_time"});
    std::string end_text = first_present_text(item, {"end", "end_time"});
    if (start_text.empty() && !times.empty()) {
        start_text = times[0];
    }
    if (end_text.empty() && times.size() >= 2) {
        end_text = times[1];
    }
    ShortRange range{_parse_hhmmss(start_text), _parse_hhmmss(end_text)};
    if (range.start && !range.end) {
        // With a start but no end, the length comes from the first number in "duration", held to
        // 5..90 seconds. A start at 60 with "45 seconds" ends at 105; a missing duration counts as
        // 0 and becomes 5.
        const long long duration = first_digit_run(member_text(item, "duration")).value_or(0);
        range.end = *range.start + static_cast<double>(std::clamp<long long>(duration, 5, 90));
    }
    return range;
}

// Returns indices into transcript.segments, highest score first, leaving out blank segments. The
// stable sort keeps transcript order among equal scores, so results are repeatable.
std::vector<std::size_t> _best_short_segments(const Transcript& transcript) {
    std::vector<std::size_t> indices;
    // Sized for all segments, blank ones included, so the sort can look scores up by segment
    // index.
    std::vector<std::size_t> scores(transcript.segments.size(), 0);
    for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
        const std::string& segment_text = transcript.segments[i].text;
        if (!text::trim(segment_text).empty()) {
            indices.push_back(i);
            scores[i] = short_score(segment_text);
        }
    }
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    return indices;
}

// Cuts the recording into `count` equal windows and takes the best-ranked segment starting in
// each; 600 seconds and a count of 3 give windows from 0, 200 and 400. A window in which no speech
// starts adds nothing, so the result can be shorter than `count` and callers must check its size.
std::vector<std::size_t> _diverse_short_segments(const Transcript& transcript, std::size_t count) {
    const std::vector<std::size_t> ranked = _best_short_segments(transcript);
    const double duration = transcript.duration();
    auto first_ranked = [&] {
        return std::vector<std::size_t>(
            ranked.begin(),
            ranked.begin() + static_cast<std::ptrdiff_t>(std::min(count, ranked.size())));
    };
    // With a duration of zero every window would be empty, so plain ranking order is used.
    if (ranked.empty() || duration == 0.0) {
        return first_ranked();
    }
    std::vector<std::size_t> chosen;
    for (std::size_t window = 0; window < count; ++window) {
        const double from = duration * static_cast<double>(window) / static_cast<double>(count);
        const double to = duration * static_cast<double>(window + 1) / static_cast<double>(count);
        for (std::size_t index : ranked) {
            const double start = transcript.segments[index].start;
            // The upper bound is exclusive, so a segment starting exactly on a boundary falls in
            // the later window only and cannot be chosen twice.
            if (start >= from && start < to) {
                chosen.push_back(index);
                break;
            }
        }
    }
    return chosen.empty() ? first_ranked() : chosen;
}

namespace {

// Whether a transcript text ends a sentence (closing quotes and brackets aside).
bool ends_sentence(std::string_view value) {
    // Works on code points, since the curly quotes and full-width marks below take several bytes
    // in UTF-8 and could not be compared as single chars.
    std::u32string u = text::to_u32(text::trim(value));
    static constexpr std::u32string_view kClosers = U"\"')]\u201d\u2019\u00bb";
    while (!u.empty() && kClosers.find(u.back()) != std::u32string_view::npos) {
        u.pop_back();
    }
    static constexpr std::u32string_view kEnds = U".!?\u2026\u3002\uff01\uff1f";
    return !u.empty() && kEnds.find(u.back()) != std::u32string_view::npos;
}

}  // namespace

// Lengthens a clip shorter than MIN_SHORT_SECONDS in three stages, each used only if the one
// before left it too short: forward through speech, back through speech, then into silence. A clip
// that is already long enough comes back unchanged, which the caller relies on to detect an
// extension.
ClipRange _extend_short_clip(const Transcript& transcript, ClipRange clip) {
    if (clip.end - clip.start >= MIN_SHORT_SECONDS) {
        return clip;
    }
    const double duration = transcript.duration();
    // An unknown duration sets no upper limit, so only the transcript's segments bound the forward
    // pass.
    const double limit = duration > 0.0 ? duration : std::numeric_limits<double>::infinity();
    const std::vector<const Segment*> spoken = spoken_by_start(transcript);
    auto long_enough = [&] { return clip.end - clip.start >= MIN_SHORT_SECONDS; };
    // A transcript without sentence punctuation: each segment counts as a sentence.
    const bool punctuated = std::any_of(spoken.begin(), spoken.end(),
                                        [](const Segment* s) { return ends_sentence(s->text); });
    auto sentence_end = [&](const Segment* s) { return !punctuated || ends_sentence(s->text); };

    // Forward, sentence by sentence, up to a sentence end once the clip is long enough.
    for (const Segment* segment : spoken) {
        if (segment->end <= clip.end) {
            continue;
        }
        // The maximum counts only once the minimum is reached, so one long segment needed to get
        // there is still taken whole. Stopping here leaves the end at the last segment taken,
        // which may be in mid-sentence.
        if (segment->end > limit ||
            (long_enough() && segment->end - clip.start > MAX_EXTENDED_SHORT_SECONDS)) {
            break;
        }
        clip.end = segment->end;
        if (long_enough() && sentence_end(segment)) {
            break;
        }
    }
    // Near the end of the recording: back to the start of an earlier sentence.
    for (std::size_t i = spoken.size(); i-- > 0 && !long_enough();) {
        const Segment* segment = spoken[i];
        if (segment->start >= clip.start) {
            continue;
        }
        // Going by start time, earlier segments would make the clip longer still, so the search
        // ends here.
        if (segment->start < 0.0 || clip.end - segment->start > MAX_EXTENDED_SHORT_SECONDS) {
            break;
        }
        clip.start = segment->start;
        // Once long enough, the clip keeps moving back until the preceding segment ends a
        // sentence, so that it does not open in mid-sentence. The length limit still applies, and
        // `i` moves along with the start.
        while (long_enough() && i > 0 && !sentence_end(spoken[i - 1]) &&
               clip.end - spoken[i - 1]->start <= MAX_EXTENDED_SHORT_SECONDS) {
            clip.start = spoken[--i]->start;  // the sentence began in the segment before
        }
    }
    // No speech left to take: the silence around the clip, within the recording.
    if (!long_enough()) {
        // If the recording ends too soon, the start moves back to make up the missing length, but
        // not below 0. A recording shorter than the minimum gives a clip from 0 to its end.
        clip.end = std::min(limit, clip.start + MIN_SHORT_SECONDS);
        clip.start = std::max(0.0, std::min(clip.start, clip.end - MIN_SHORT_SECONDS));
    }
    return clip;
}

// Finds a moment for a candidate without a usable range. Segments are ordered by how many of the
// candidate's words they contain, and the first whose start is not in `used` is taken and added to
// it.
GroundedTime _ground_short_time(const Json& item, const Transcript& transcript,
                                std::set<double>& used) {
    const double duration = transcript.duration();
    std::vector<std::size_t> ranked = _best_short_segments(transcript);
    const std::set<std::string> terms = candidate_terms(item);
    if (!terms.empty()) {
        std::vector<std::size_t> matches(transcript.segments.size(), 0);
        for (std::size_t index : ranked) {
            const std::string lowered = text::to_lower(transcript.segments[index].text);
            for (const std::string& term : terms) {
                // A plain substring test: "plan" also matches "planet", and a term counts once per
                // segment however often it occurs.
                matches[index] += lowered.find(term) != std::string::npos ? 1 : 0;
            }
        }
        // Stability matters: segments with equal matches keep the score order from
        // _best_short_segments.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [&](std::size_t a, std::size_t b) { return matches[a] > matches[b]; });
    }
    for (std::size_t index : ranked) {
        const Segment& segment = transcript.segments[index];
        if (used.contains(segment.start)) {
            continue;
        }
        used.insert(segment.start);
        GroundedTime grounded;
        grounded.start = std::max(0.0, segment.start);
        double end = segment.end > grounded.start ? segment.end : grounded.start + 30.0;
        // Holds the length to 5..60 seconds before the recording's end is applied: a segment from
        // 100 to 190 ends at 160, one from 100 to 102 at 105. _extend_short_clip then lengthens
        // what is still too brief.
        const double bounded = std::max(grounded.start + 5.0, std::min(end, grounded.start + 60.0));
        grounded.end = std::min(duration != 0.0 ? duration : end, bounded);
        const ClipRange clip = _extend_short_clip(transcript, {grounded.start, grounded.end});
        grounded.start = clip.start;
        grounded.end = clip.end;
        // The matched segment alone, even if the clip now covers its neighbours; hook and caption
        // may be derived from it.
        grounded.evidence = text::trim(segment.text);
        return grounded;
    }
    // Reached when there is no speech or each spoken segment is taken: the opening 30 seconds, or
    // less in a shorter recording, with no evidence text.
    return {0.0, std::min(30.0, duration != 0.0 ? duration : 30.0), ""};
}

// Accepts a list of objects or a single object; anything else counts as no candidates. Ideas keep
// the order of the input unless the whole set is replaced at the end.
ShortIdeasResult _coerce_short_ideas(const Json& raw, const Transcript& transcript,
                                     const content::ContentSettings& settings) {
    ShortIdeasResult result;
    // Adds each warning text once, however many candidates cause it.
    auto warn = [&](const char* warning) {
        if (std::find(result.warnings.begin(), result.warnings.end(), warning) ==
            result.warnings.end()) {
            result.warnings.emplace_back(warning);
        }
    };

    std::vector<Json> items;
    const Json list = raw.is_object() ? Json::array({raw}) : raw;
    if (list.is_array()) {
        for (std::size_t i = 0; i < list.size() && i < kMaxCandidates; ++i) {
            if (list[i].is_object()) {
                items.push_back(list[i]);
            }
        }
    }
    if (items.empty()) {
        const std::vector<std::size_t> best = _best_short_segments(transcript);
        for (std::size_t i = 0; i < best.size() && i < 3; ++i) {
            const std::string segment_text = text::trim(transcript.segments[best[i]].text);
            items.push_back(
                Json{{"hook", cut(segment_text, 120)}, {"caption", cut(segment_text, 220)}});
        }
        warn(kOmittedWarning);
    }

    const double duration = transcript.duration();
    std::set<double> used;
    std::vector<Candidate> candidates;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const Json& item = items[index];
        const ShortRange range = _parse_short_range(item);
        double start = 0.0;
        double end = 0.0;
        std::string evidence;
        // The tests for missing ends come first because the later ones dereference them. An end
        // may pass the duration by up to one second: at 600 seconds, 600.5 is accepted and 602 is
        // grounded anew. An unknown duration skips that test.
        if (!range.start || !range.end || *range.end <= *range.start || *range.start < 0.0 ||
            (duration != 0.0 && *range.end > duration + 1.0)) {
            const GroundedTime grounded = _ground_short_time(item, transcript, used);
            start = grounded.start;
            end = grounded.end;
            evidence = grounded.evidence;
            warn(kGroundedWarning);
        } else {
            start = *range.start;
            end = *range.end;
            // Recorded before any extension, so a later grounded candidate skips a segment that
            // starts at exactly this time.
            used.insert(start);
            // Looked up from the start the model gave, before the extension below can move it.
            evidence = nearest_segment_text(transcript, start);
            const ClipRange clip = _extend_short_clip(transcript, {start, end});
            if (clip != ClipRange{start, end}) {
                start = clip.start;
                end = clip.end;
                warn(kExtendedWarning);
            }
        }

        std::string hook = text::trim(first_present_text(item, {"hook", "title"}));
        std::string caption = text::trim(member_text(item, "caption"));
        std::string why = text::trim(first_present_text(item, {"why_it_works", "why", "reason"}));
        std::string on_screen =
            text::trim(first_present_text(item, {"on_screen_text", "text_overlay"}));
        if (hook.empty()) {
            hook = _chapter_label_from_text(evidence, index);
        }
        if (caption.empty()) {
            caption = cut(evidence, 220);
        }
        if (why.empty()) {
            why = kDefaultWhy;
        }
        if (on_screen.empty()) {
            // Must follow the hook's own fallback, since the overlay text is made from the final
            // hook.
            on_screen = on_screen_from_hook(hook);
        }

        Candidate candidate;
        candidate.start_seconds = start;
        ShortIdea& idea = candidate.idea;
        idea.start = timecode::format_timestamp(start);
        idea.end = timecode::format_timestamp(end);
        idea.hook = cut(hook, 300);
        idea.why_it_works = cut(why, 600);
        idea.caption = cut(caption, 2200);
        idea.on_screen_text = cut(on_screen, 180);
        idea.best_platforms = platforms_of(item, settings);
        idea.confidence = confidence_of(item);
        candidates.push_back(std::move(candidate));
    }

    // Bunched means at least three candidates, a recording of five minutes or more, and every
    // start in its first quarter: before 150 seconds in a 600-second video.
    const bool bunched = candidates.size() >= 3 && duration >= 300.0 &&
                         std::all_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
                             return c.start_seconds < 0.25 * duration;
                         });
    if (bunched) {
        const std::vector<std::size_t> diverse =
            _diverse_short_segments(transcript, candidates.size());
        // All or nothing: if some window had no speech, there are fewer segments than candidates
        // and the model's own choices stay, without a warning.
        if (diverse.size() == candidates.size()) {
            for (std::size_t i = 0; i < diverse.size(); ++i) {
                const Segment& segment = transcript.segments[diverse[i]];
                const double start = std::max(0.0, segment.start);
                // At least 30 seconds unless the recording ends first: a segment from 400 to 410
                // becomes 400 to 430. Longer segments keep their own end.
                const double end = std::min(duration, std::max(segment.end, start + 30.0));
                ShortIdea idea;
                idea.start = timecode::format_timestamp(start);
                idea.end = timecode::format_timestamp(end);
                idea.hook = cut(_chapter_label_from_text(segment.text, i), 300);
                idea.why_it_works = kReplacementWhy;
                idea.caption = cut(text::trim(segment.text), 2200);
                idea.on_screen_text = cut(on_screen_from_hook(idea.hook), 180);
                idea.best_platforms = _short_platform_names(settings);
                idea.confidence = 7;
                // Only the idea is replaced; start_seconds keeps its old value, which nothing
                // reads after the check above.
                candidates[i].idea = std::move(idea);
            }
            warn(kBunchedWarning);
        }
    }

    for (Candidate& candidate : candidates) {
        result.ideas.push_back(std::move(candidate.idea));
    }
    return result;
}

}  // namespace clipwise::generation
