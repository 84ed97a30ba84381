/*
 * Checks how loosely written model answers become short clip ideas with usable times. The helpers
 * are tested first: reading a range, ranking and spreading segments, matching a candidate to a
 * segment by its words, and lengthening a brief clip. The tests of _coerce_short_ideas then run
 * these steps together on whole answers and look at the ideas and the warnings that come out. Most
 * of them share one read-only 20-minute talk, and their expected times follow from its segment
 * grid. Times leave the function as whole-second text, so the tests turn them back into numbers
 * and allow for the lost fraction where it matters.
 */
#include "core/generation/short_ideas.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/timecode.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::generation {
namespace {

using content::ContentSettings;
using json::Json;

// The tests compare whole warning lists, so these four texts have to match the produced ones to
// the letter.
constexpr const char* kGrounded =
    "A short candidate had missing/invalid timestamps; Clipwise grounded it to a transcript "
    "moment.";
constexpr const char* kExtended =
    "A short candidate was too brief; Clipwise extended it within the transcript duration.";
constexpr const char* kOmitted =
    "Local AI omitted short candidates; Clipwise selected transcript-grounded moments.";
constexpr const char* kBunched =
    "Local AI bunched all short candidates near the beginning; Clipwise selected strong "
    "transcript moments across the full video.";

double seconds(const std::string& hhmmss) {
    return timecode::parse_timestamp(hhmmss);
}

// A 20-minute talk, 6-second segments.
const Transcript& talk() {
    static const Transcript transcript = test_support::talk_transcript({.minutes = 20});
    return transcript;
}

TEST(ShortRange, ReadsEveryWayModelsWriteTimes) {
    struct Case {
        const char* item;
        std::optional<double> start;
        std::optional<double> end;
    };
    // Start and end are read separately, so one may be missing while the other is kept: "2:00" and
    // the bare number 120 are not read as a start, yet the end of 180 stands. The duration may be
    // a number or sit inside text: "about 40 s" gives 120 + 40 = 160, 500 is cut to 90 and gives
    // 210, and 2 is raised to 5 and gives 125.
    const Case cases[] = {
        {R"({"start":"00:01:00","end":"00:01:45"})", 60, 105},
        {R"({"start_time":"00:01:00","end_time":"00:01:45"})", 60, 105},
        {R"({"timestamp":"00:01:00 - 00:01:45"})", 60, 105},
        {R"({"time":"from 00:01:00 to 00:01:45"})", 60, 105},
        // "timestamp" wins over "time" even when empty.
        {R"({"timestamp":"","time":"00:01:00-00:01:45"})", std::nullopt, std::nullopt},
        // A one-digit hour is collected but not read.
        {R"({"timestamp":"0:01:00 - 0:01:45"})", std::nullopt, std::nullopt},
        // Four hour digits: the time starts at the last three.
        {R"({"timestamp":"1000:00:10 and 000:00:20"})", 10, 20},
        // A start without an end takes the duration, 5..90 seconds.
        {R"({"start":"00:02:00"})", 120, 125},
        {R"({"start":"00:02:00","duration":"about 40 s"})", 120, 160},
        {R"({"start":"00:02:00","duration":500})", 120, 210},
        {R"({"start":"00:02:00","duration":2})", 120, 125},
        {R"({"start":"2:00","end":"00:03:00"})", std::nullopt, 180},
        {R"({"start":null,"end":null})", std::nullopt, std::nullopt},
        {R"({"start":120,"end":"00:03:00"})", std::nullopt, 180},
    };
    for (const Case& c : cases) {
        const ShortRange range = _parse_short_range(Json::parse(c.item));
        // Both sides are optional, so a time that should be missing fails the check if it comes
        // back as 0.
        EXPECT_EQ(range.start, c.start) << c.item;
        EXPECT_EQ(range.end, c.end) << c.item;
    }
}

TEST(ShortSegments, RankedByHookStrengthAndSpreadOverTheVideo) {
    // The expected results below are indexes into this list. The blank segment at 1 keeps its
    // index but is never chosen, and the two segments that score 0 keep their order in the
    // transcript.
    Transcript transcript;
    transcript.meta.duration = 300;
    transcript.segments = {
        {0, 5, "Welcome to the kitchen.", std::nullopt},
        {5, 9, "   ", std::nullopt},
        {100, 110, "The worst mistake? Never rinse rice!", std::nullopt},
        {150, 160, "Why is this important? Because it is funny!", std::nullopt},
        {200, 210,
         "one two three four five six seven eight nine ten eleven twelve thirteen "
         "fourteen fifteen sixteen",
         std::nullopt},
        {280, 290, "Thanks.", std::nullopt},
    };
    // Scores: 0, blank, 4*3+2+2+0=16, 4*3+2+2+1=17, min(3, 16/8)=2, 0.
    EXPECT_EQ(_best_short_segments(transcript), (std::vector<std::size_t>{3, 2, 4, 0, 5}));
    // Three windows of 100 seconds: best in [0,100) is 0, in [100,200) is 3, in [200,300) is 4.
    EXPECT_EQ(_diverse_short_segments(transcript, 3), (std::vector<std::size_t>{0, 3, 4}));
    // Ten windows of 30 seconds; only those holding a segment count.
    EXPECT_EQ(_diverse_short_segments(transcript, 10), (std::vector<std::size_t>{0, 2, 3, 4, 5}));
    // The ends are cleared along with the duration, so that no length can be taken from either.
    transcript.meta.duration = 0;
    // Drops the segments from index 4 on; those left keep their indexes, and the last is now
    // number 3, the strongest.
    transcript.segments.erase(transcript.segments.begin() + 4, transcript.segments.end());
    transcript.segments.back().end = 0;  // no duration at all: the ranking decides
    transcript.segments[0].end = 0;
    transcript.segments[2].end = 0;
    transcript.segments[1].end = 0;
    // The two best come in order of rank, 3 before 2, not in order of time as with the windows
    // above.
    EXPECT_EQ(_diverse_short_segments(transcript, 2), (std::vector<std::size_t>{3, 2}));
}

TEST(GroundShortTime, PicksTheUnusedSegmentThatMatchesTheCandidate) {
    // Holds the start times already given away. The function reads it to avoid repeats and adds
    // its own choice, so one set has to be passed along for a whole list of candidates.
    std::set<double> used;
    const Json about_scoring = {{"hook", "Score with a razor blade"},
                                {"caption", "one confident slash"}};
    const GroundedTime first = _ground_short_time(about_scoring, talk(), used);
    EXPECT_NE(first.evidence.find("Score the loaf with a razor blade"), std::string::npos)
        << first.evidence;
    EXPECT_GT(first.end, first.start);
    // A grounded clip lasts at most 60 seconds.
    EXPECT_LE(first.end - first.start, 60.0);
    EXPECT_TRUE(used.contains(first.start));
    // The same words again land on a different segment.
    const GroundedTime second = _ground_short_time(about_scoring, talk(), used);
    EXPECT_NE(second.start, first.start);

    // Nothing left: the first 30 seconds, evidence empty, `used` untouched.
    Transcript tiny;
    tiny.meta.duration = 12;
    tiny.segments = {{0, 4, "only line", std::nullopt}};
    // 0.0 is the start of the only segment, so nothing is free any more. The fallback of 30
    // seconds is then cut to the 12 seconds of the video.
    std::set<double> taken = {0.0};
    const GroundedTime none = _ground_short_time(about_scoring, tiny, taken);
    EXPECT_EQ(none.start, 0.0);
    EXPECT_EQ(none.end, 12.0);
    EXPECT_EQ(none.evidence, "");
    EXPECT_EQ(taken.size(), 1u);
    // A segment shorter than 15 seconds is lengthened, within the video: here the whole of its
    // 12 seconds.
    std::set<double> fresh;
    // A candidate without any words still gets a free segment; matching words only decide which
    // one.
    const GroundedTime short_segment = _ground_short_time(Json::object(), tiny, fresh);
    EXPECT_EQ(short_segment.start, 0.0);
    EXPECT_EQ(short_segment.end, 12.0);
}

TEST(CoerceShortIdeas, KeepsValidRangesAndRepairsTheRest) {
    ContentSettings settings;
    settings.platforms = {"YouTube", "TikTok"};
    // Five entries, four ideas: the text entry is dropped without a warning. The others cover a
    // good range, a start without an end, an end past the video and a time that cannot be read.
    const Json answer = Json::parse(R"([
      {"start":"00:05:00","end":"00:05:40","hook":"Never pour all the water in",
       "why_it_works":"Clear rule","caption":"Hold back water","on_screen_text":"HOLD BACK",
       "best_platforms":"TikTok, , YouTube Shorts","confidence":"9/10"},
      {"start":"00:10:00","hook":"  ","confidence":0},
      {"start":"00:18:00","end":"00:50:00","hook":"Cool the bread on a rack","title":"ignored",
       "best_platforms":[],"confidence":12},
      "not an object",
      {"timestamp":"1:00:00","title":"Shaping mistake with too much flour","reason":"common",
       "text_overlay":"LESS FLOUR","platforms":["Instagram Reels", 3, null]}
    ])");
    const ShortIdeasResult result = _coerce_short_ideas(answer, talk(), settings);
    ASSERT_EQ(result.ideas.size(), 4u);

    // A range of 40 seconds needs no repair. The platform text is split at commas and its blank
    // part dropped, and "9/10" counts as 9.
    const ShortIdea& kept = result.ideas[0];
    EXPECT_EQ(kept.start, "00:05:00");
    EXPECT_EQ(kept.end, "00:05:40");
    EXPECT_EQ(kept.hook, "Never pour all the water in");
    EXPECT_EQ(kept.on_screen_text, "HOLD BACK");
    EXPECT_EQ(kept.best_platforms, (std::vector<std::string>{"TikTok", "YouTube Shorts"}));
    EXPECT_EQ(kept.confidence, 9);

    // No end, no duration: 5 seconds, extended to the end of the sentence that makes it at
    // least 15 seconds long (the third 6-second segment); texts from the segment at 00:10:00.
    const ShortIdea& brief = result.ideas[1];
    EXPECT_EQ(brief.start, "00:10:00");
    // The clip must reach at least 00:10:15. The second segment is over by 00:10:12, so the third
    // is taken in, and it ends shortly before 00:10:18.
    EXPECT_EQ(brief.end, "00:10:17");
    EXPECT_EQ(brief.caption, test_support::talk_sentence(100, talk().segments.size()));
    EXPECT_FALSE(brief.hook.empty());
    // The text taken from the segment is put on screen in capitals, hence no small letters.
    EXPECT_EQ(brief.on_screen_text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // Confidence is kept within 1 to 10: 0 becomes 1 here and 12 becomes 10 below, while an idea
    // that gives none gets 7.
    EXPECT_EQ(brief.confidence, 1);
    // No platforms were given, so they come from the settings, with "YouTube" turned into "YouTube
    // Shorts" and in a different order from the settings.
    EXPECT_EQ(brief.best_platforms, (std::vector<std::string>{"TikTok", "YouTube Shorts"}));

    // An end far beyond the video: grounded by its words (cooling is the ninth topic).
    const ShortIdea& beyond = result.ideas[2];
    EXPECT_EQ(beyond.hook, "Cool the bread on a rack");
    // 0.8 of the 1200 seconds is 960, where the part of the talk about cooling begins.
    EXPECT_GE(seconds(beyond.start), 0.8 * 1200);
    EXPECT_LE(seconds(beyond.end), 1200.0);
    EXPECT_EQ(beyond.confidence, 10);
    EXPECT_EQ(beyond.best_platforms, (std::vector<std::string>{"TikTok", "YouTube Shorts"}));

    // A one-digit hour: grounded; the title stands in for the hook.
    const ShortIdea& one_digit = result.ideas[3];
    EXPECT_EQ(one_digit.hook, "Shaping mistake with too much flour");
    EXPECT_EQ(one_digit.why_it_works, "common");
    EXPECT_EQ(one_digit.on_screen_text, "LESS FLOUR");
    // The number in the list is kept as text and the null is dropped.
    EXPECT_EQ(one_digit.best_platforms, (std::vector<std::string>{"Instagram Reels", "3"}));
    EXPECT_EQ(one_digit.confidence, 7);
    // Both ideas were grounded in the same answer, and two such ideas must not land on the same
    // start.
    EXPECT_NE(one_digit.start, beyond.start);

    // Two ideas were grounded, but the warning stands once.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{kExtended, kGrounded}));
}

// The duration is passed separately because a recording may run on after its last segment, as the
// kitchen one does from 30 to 32.
Transcript sentences(std::vector<Segment> segments, double duration) {
    Transcript transcript;
    transcript.segments = std::move(segments);
    transcript.meta.duration = duration;
    return transcript;
}

TEST(ExtendShortClip, WholeSentencesUpToFifteenSeconds) {
    const Transcript kitchen = sentences({{0, 4, "First part of a long", std::nullopt},
                                          {4, 9, "sentence that ends here.", std::nullopt},
                                          {9, 12, "Short one!", std::nullopt},
                                          {12, 20, "Another, without an end", std::nullopt},
                                          {20, 26, "and it goes on?\u201d", std::nullopt},
                                          {26, 30, "Final words.", std::nullopt}},
                                         32);
    // 25 segments of 4 seconds without any full stop, so no sentence end can be found and the
    // segment borders have to serve.
    Transcript unpunctuated;
    for (int i = 0; i < 25; ++i) {
        unpunctuated.segments.push_back({i * 4.0, i * 4.0 + 4, "words without an end", {}});
    }
    unpunctuated.meta.duration = 100;
    const Transcript ten_seconds =
        sentences({{0, 3, "Hi there.", std::nullopt}, {5, 9, "Bye.", std::nullopt}}, 10);
    struct Case {
        const char* name;
        // Holds a reference, not a copy. The temporary Transcript{} in the last case lives as long
        // as the array only because the array is filled with braces directly; in a std::vector the
        // reference would be left dangling.
        const Transcript& transcript;
        ClipRange given;
        ClipRange extended;
    };
    // From 0 the clip has to reach 15, but the segment ending at 20 does not close its sentence,
    // so it runs on to 26. The clip at 26 has only 4 seconds of speech left, so its start moves
    // back instead: 30 - 15 = 15, and the sentence running at that point starts at 12. Without
    // punctuation, 10 + 15 = 25 goes on to the segment end at 28. Without speech or length,
    // exactly 15 seconds are added: 3 to 18.
    const Case cases[] = {
        {"on to the sentence end after 15 s", kitchen, {0, 4}, {0, 26}},
        {"one short sentence", kitchen, {9, 12}, {9, 26}},
        {"just under 15 s", kitchen, {0, 14.9}, {0, 26}},
        {"15 s already", kitchen, {0, 15}, {0, 15}},
        {"at the end: back to where a sentence starts", kitchen, {26, 30}, {12, 30}},
        {"segments are the sentences", unpunctuated, {10, 12}, {10, 28}},
        {"a recording shorter than 15 s", ten_seconds, {5, 9}, {0, 10}},
        {"no speech and no known length", Transcript{}, {3, 5}, {3, 18}},
    };
    for (const Case& c : cases) {
        const ClipRange got = _extend_short_clip(c.transcript, c.given);
        EXPECT_EQ(got.start, c.extended.start) << c.name;
        EXPECT_EQ(got.end, c.extended.end) << c.name;
    }
}

TEST(CoerceShortIdeas, ClipsAreAtLeastFifteenSecondsWhereTheRecordingAllows) {
    // 5-second segments, each a sentence: a clip on one segment used to last 5 s.
    const Transcript talk = test_support::talk_transcript({.minutes = 20, .segment_seconds = 5});
    // The first three have ranges of 14, 15 and 2 seconds, the last with no room after it; the
    // other two have no times and are grounded by their words.
    const Json answer = Json::parse(R"([
      {"start":"00:02:00","end":"00:02:14","hook":"just short"},
      {"start":"00:04:00","end":"00:04:15","hook":"long enough"},
      {"start":"00:19:58","end":"00:20:00","hook":"at the very end"},
      {"hook":"Why the starter needs feeding"},
      {"hook":"never skip the autolyse"}])");
    const ShortIdeasResult result = _coerce_short_ideas(answer, talk, ContentSettings{});
    ASSERT_EQ(result.ideas.size(), 5u);
    for (const ShortIdea& idea : result.ideas) {
        // The limit is 14 and not 15 because both times lose their fraction when written, which
        // can make a clip of 15 seconds look up to a second shorter.
        EXPECT_GE(seconds(idea.end) - seconds(idea.start), 14.0) << idea.hook;  // whole seconds
        EXPECT_LE(seconds(idea.end), 1200.0) << idea.hook;
    }
    EXPECT_EQ(result.ideas[0].start, "00:02:00");
    // 14 seconds is one too few. The third segment ends just before 00:02:15, so the clip goes on
    // to the end of the fourth.
    EXPECT_EQ(result.ideas[0].end, "00:02:19");
    // Exactly 15 seconds is long enough and stays as given.
    EXPECT_EQ(result.ideas[1].end, "00:04:15");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{kExtended, kGrounded}));

    // Nothing to extend: the idea already spans the whole 10-second recording.
    const Transcript clip = sentences({{0, 9, "All of it.", std::nullopt}}, 10);
    const ShortIdeasResult whole = _coerce_short_ideas(
        Json::parse(R"([{"start":"00:00:00","end":"00:00:10","hook":"all"}])"), clip, {});
    // The 15 seconds cannot be reached, so the range stays as it is, and without a change there is
    // no warning about one.
    EXPECT_EQ(whole.ideas[0].end, "00:00:10");
    EXPECT_TRUE(whole.warnings.empty());
}

TEST(CoerceShortIdeas, MissingIdeasComeFromTheStrongestMoments) {
    // Null, an empty list, plain text and a list without objects are handled alike: as an answer
    // without ideas.
    for (const Json& raw : {Json(), Json::array(), Json("three clips"), Json::array({1, 2})}) {
        const ShortIdeasResult result = _coerce_short_ideas(raw, talk(), ContentSettings{});
        ASSERT_EQ(result.ideas.size(), 3u) << raw;
        EXPECT_EQ(result.warnings, (std::vector<std::string>{kOmitted, kGrounded}));
        for (const ShortIdea& idea : result.ideas) {
            EXPECT_LT(seconds(idea.start), seconds(idea.end));
            EXPECT_LE(seconds(idea.end), 1200.0);
            EXPECT_EQ(idea.best_platforms, (std::vector<std::string>{"YouTube Shorts"}));
            // Each idea quotes the segment it starts at.
            const auto segment =
                std::find_if(talk().segments.begin(), talk().segments.end(),
                             [&](const Segment& s) { return s.start == seconds(idea.start); });
            // Stops the test before the line below would read past the last segment. The search
            // compares the starts exactly, which works because they fall on whole seconds.
            ASSERT_NE(segment, talk().segments.end());
            EXPECT_EQ(idea.caption, segment->text);
        }
        EXPECT_NE(result.ideas[0].start, result.ideas[1].start);
        EXPECT_NE(result.ideas[1].start, result.ideas[2].start);
    }
    // A lone object is one idea.
    const ShortIdeasResult single = _coerce_short_ideas(
        Json{{"start", "00:01:00"}, {"end", "00:01:30"}, {"hook", "x"}}, talk(), {});
    EXPECT_EQ(single.ideas.size(), 1u);
    EXPECT_TRUE(single.warnings.empty());
}

TEST(CoerceShortIdeas, IdeasBunchedAtTheStartAreSpreadOverTheVideo) {
    // These starts, at 10, 30 and 50 seconds, all lie in the first minute of 20. The ranges are
    // valid, so it is their position alone that gets them replaced.
    const Json bunched = Json::parse(R"([
      {"start":"00:00:10","end":"00:00:40","hook":"a"},
      {"start":"00:00:30","end":"00:01:00","hook":"b"},
      {"start":"00:00:50","end":"00:01:20","hook":"c"}])");
    const ShortIdeasResult result = _coerce_short_ideas(bunched, talk(), ContentSettings{});
    ASSERT_EQ(result.ideas.size(), 3u);
    EXPECT_EQ(result.warnings, (std::vector<std::string>{kBunched}));
    // One idea in each third of the 20 minutes.
    for (std::size_t i = 0; i < 3; ++i) {
        const double start = seconds(result.ideas[i].start);
        // 1200 seconds in three parts gives 0 to 400, 400 to 800 and 800 to 1200, and the ideas
        // come in that order.
        EXPECT_GE(start, 400.0 * static_cast<double>(i));
        EXPECT_LT(start, 400.0 * static_cast<double>(i + 1));
        EXPECT_GE(seconds(result.ideas[i].end) - start, 30.0);
        EXPECT_EQ(result.ideas[i].confidence, 7);
    }

    // The same ideas stay when the last third holds no speech to choose from.
    const Transcript half = test_support::talk_transcript({.minutes = 20, .speech_share = 0.6});
    const ShortIdeasResult kept = _coerce_short_ideas(bunched, half, ContentSettings{});
    EXPECT_TRUE(kept.warnings.empty());
    EXPECT_EQ(kept.ideas[0].hook, "a");
    // A short video is never "bunched".
    const Transcript clip = test_support::talk_transcript({.minutes = 3});
    // The latest idea ends at 80 seconds, well inside the 180 of this talk, so no other repair
    // adds a warning either.
    EXPECT_TRUE(_coerce_short_ideas(bunched, clip, ContentSettings{}).warnings.empty());
}

TEST(CoerceShortIdeas, TranscriptWithoutSpeechStillYieldsIdeas) {
    Transcript silent;
    // One blank segment of no length: there are no words to match and no duration to limit a clip.
    silent.segments = {{0, 0, "  ", std::nullopt}};
    // Both entries are objects, so they count as ideas even without content, and no warning about
    // omitted ideas is added.
    const ShortIdeasResult result =
        _coerce_short_ideas(Json::parse(R"([{"hook":""},{}])"), silent, ContentSettings{});
    ASSERT_EQ(result.ideas.size(), 2u);
    EXPECT_EQ(result.ideas[0].start, "00:00:00");
    // The same fallback of 30 seconds as when no segment is free, here uncut because the length of
    // the recording is unknown.
    EXPECT_EQ(result.ideas[0].end, "00:00:30");
    // With neither a hook nor a segment text to borrow, the hook is made from the idea's position,
    // counted from 1.
    EXPECT_EQ(result.ideas[0].hook, "Chapter 1");
    EXPECT_EQ(result.ideas[1].hook, "Chapter 2");
    EXPECT_EQ(result.ideas[1].on_screen_text, "CHAPTER 2");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{kGrounded}));
}

}  // namespace
}  // namespace clipwise::generation
