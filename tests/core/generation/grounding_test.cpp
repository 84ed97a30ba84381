/*
 * Checks how a parsed model answer is turned into usable output fields plus warnings, and when it
 * is refused with a GenerationParseError. Most tests hand _coerce a small JSON answer, a
 * transcript and settings; others call the helpers behind it for hashtags, chapters and thumbnail
 * prompts directly. The transcripts are short enough to work out the expected words and times by
 * hand, or come from talk_transcript when length matters. No model or runner takes part, so
 * results depend on the answer, the transcript and the settings alone. The last test sends one
 * poor answer through the whole path for three recording shapes.
 */
#include "core/generation/grounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QRegularExpression>
#include <QString>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/text_rules.h"
#include "test_support/chapter_checks.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::generation {
namespace {

using content::ContentSettings;
using json::Json;
using test_support::talk_transcript;

// Raised when the model sent the right number of chapters at unusable times. A wrong number of
// chapters has a different warning, and the tests use this difference to tell the two repairs
// apart.
constexpr const char* kAligned =
    "Chapter timestamps were automatically aligned to transcript moments across the full video "
    "duration.";
constexpr const char* kGeneric =
    "Local generation completed, but the output may be too generic. Review before using.";

// With no output types selected, chapters and clip ideas are neither expected nor filled in. Tests
// about chapters add "YouTube Chapters" themselves.
ContentSettings youtube_only() {
    ContentSettings settings;
    settings.platforms = {"YouTube"};
    settings.output_types = {};
    settings.num_titles = 3;
    return settings;
}

// Picks warnings by a fragment and keeps their order, for tests that expect several related notes
// or none. Where the full wording matters, contains() compares the whole string.
std::vector<std::string> containing(const std::vector<std::string>& warnings,
                                    std::string_view part) {
    std::vector<std::string> found;
    std::copy_if(warnings.begin(), warnings.end(), std::back_inserter(found),
                 [&](const std::string& w) { return w.find(part) != std::string::npos; });
    return found;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

double seconds(const std::string& hhmmss) {
    return timecode::parse_timestamp(hhmmss);
}

// Chapters that start at 0, rise strictly, stay inside the video and reach its last 30 percent.
void expect_spread(const std::vector<Chapter>& chapters, double duration) {
    ASSERT_FALSE(chapters.empty());
    EXPECT_EQ(chapters.front().time, "00:00:00");
    for (std::size_t i = 1; i < chapters.size(); ++i) {
        EXPECT_GT(seconds(chapters[i].time), seconds(chapters[i - 1].time)) << chapters[i].time;
    }
    EXPECT_LE(seconds(chapters.back().time), duration);
    // A single chapter has to start at 0 and could not reach the end, so the rule applies from two
    // on. For 2400 s the last start must be at 1680 s or later; ten even chapters end with one at
    // 2160 s.
    if (chapters.size() > 1) {
        EXPECT_GE(seconds(chapters.back().time), 0.7 * duration);
    }
    for (const Chapter& chapter : chapters) {
        EXPECT_FALSE(chapter.label.empty());
    }
}

TEST(CoerceTitles, EachReviewNoteHasItsCase) {
    Transcript transcript;
    // This sentence is all the evidence there is: a claim in a title counts as supported only if
    // these words back it.
    transcript.segments = {
        {0, 5, "My lovely sourdough starter needs feeding twice a day.", std::nullopt}};
    struct Case {
        std::string title;
        // The notes are compared as a list, so their order matters too: for "Stuff" the note on
        // length comes before the one on vague wording.
        std::vector<std::string> notes;  // title warnings raised for this title alone
    };
    const std::string too_short =
        "A YouTube title may be too short or generic; review before using.";
    const std::string vague =
        "A YouTube title may use vague clickbait wording; review before using.";
    const std::string mixed = "A YouTube title may mix unrelated moments; review before using.";
    const std::string claim =
        "A YouTube title may contain an unsupported claim; review before using.";
    // Near misses stand next to the titles that raise a note. "reveals" has no support in the
    // transcript while "loves" does, and a list of three topics is flagged with or without "and"
    // before the last one.
    const Case cases[] = {
        {"Feeding a sourdough starter twice a day for better bread", {}},
        {"Sourdough starter basics", {too_short}},
        {"The truth behind feeding your sourdough starter daily", {vague}},
        {"What happened to my sourdough starter after a week", {vague}},
        {"raw:footage of feeding the sourdough starter today", {vague}},
        // The closing word boundary needs a word character right after the colon.
        {"raw: footage of feeding the sourdough starter today", {}},
        {"Starter feeding, oven heat and cooling racks for bakers", {mixed}},
        {"Starter feeding, oven heat, cooling racks for bakers", {mixed}},
        {"Baker reveals the sourdough starter feeding schedule", {claim}},
        // "lovely" backs "loves".
        {"Baker loves the sourdough starter feeding schedule", {}},
        {"Stuff", {too_short, vague}},
    };
    for (const Case& c : cases) {
        const Json answer = {{"youtube_titles", {c.title}}};
        const CoercedAnswer result = _coerce(answer, transcript, youtube_only());
        // Filters out other warnings, such as the one for returning 1 of 3 requested titles, which
        // each of these answers also raises.
        std::vector<std::string> notes = containing(result.warnings, "A YouTube title may");
        EXPECT_EQ(notes, c.notes) << c.title;
        // The notes ask for a review and change nothing: a flagged title is still returned word
        // for word.
        EXPECT_EQ(result.fields.youtube_titles, std::vector<std::string>{c.title});
    }
}

TEST(CoerceTitles, LengthDuplicatesAndCounts) {
    Transcript transcript;
    transcript.segments = {{0, 5, "Feeding the sourdough starter.", std::nullopt}};
    // The first 100 characters are 95 times x and the five spaces. The cut falls just before
    // "yyyy", and trimming then removes the spaces, which leaves 95.
    const std::string long_title =
        std::string(95, 'x') + "     yyyy feeding the sourdough starter every single morning";
    // The second and third titles differ in case and punctuation only. They count as duplicates,
    // yet both are kept, so the result still has three titles.
    const Json answer = {{"youtube_titles",
                          {long_title, "Sourdough Starter: Feeding 101, the daily routine!",
                           "sourdough starter feeding 101 the daily routine"}}};
    ContentSettings settings = youtube_only();
    settings.num_titles = 5;
    const CoercedAnswer result = _coerce(answer, transcript, settings);
    ASSERT_EQ(result.fields.youtube_titles.size(), 3u);
    // Cut to 100 code points, trailing white space removed.
    EXPECT_EQ(result.fields.youtube_titles[0], std::string(95, 'x'));
    EXPECT_TRUE(contains(result.warnings, "A title exceeded 100 characters and was truncated."));
    EXPECT_TRUE(
        contains(result.warnings, "Some YouTube titles are duplicates; review before using."));
    EXPECT_TRUE(contains(result.warnings, "Local AI returned 3 of 5 requested YouTube titles."));

    // Missing titles are a warning and not an error here, because the description alone is usable
    // content.
    const CoercedAnswer none =
        _coerce(Json{{"youtube_description", "Feeding the starter."}}, transcript, settings);
    EXPECT_TRUE(contains(none.warnings,
                         "Local AI omitted YouTube titles but other usable output was retained."));
}

// The title is read before the speech, giving the word stream pasta, night, cooking, pasta,
// cooking, sauce. Pasta and cooking occur twice and lead, and ties keep the order of first
// appearance. Neighbouring words then give five pairs and four triples, before ten fixed tags that
// need no transcript. "we go" adds nothing.
TEST(GroundedHashtags, FrequentWordsThenPairsThenTriplesThenFallbacks) {
    Transcript transcript;
    transcript.meta.title = "Pasta Night";
    transcript.segments = {{0, 2, "Cooking pasta, cooking sauce.", std::nullopt},
                           {2, 4, "we go", std::nullopt}};
    EXPECT_EQ(_grounded_hashtags(transcript), (std::vector<std::string>{"#pasta",
                                                                        "#cooking",
                                                                        "#night",
                                                                        "#sauce",
                                                                        "#pastanight",
                                                                        "#nightcooking",
                                                                        "#cookingpasta",
                                                                        "#pastacooking",
                                                                        "#cookingsauce",
                                                                        "#pastanightcooking",
                                                                        "#nightcookingpasta",
                                                                        "#cookingpastacooking",
                                                                        "#pastacookingsauce",
                                                                        "#clipwise",
                                                                        "#videohighlights",
                                                                        "#contentstrategy",
                                                                        "#creatorinsights",
                                                                        "#videotopics",
                                                                        "#keymoments",
                                                                        "#transcriptinsights",
                                                                        "#contenthighlights",
                                                                        "#videocontent",
                                                                        "#topicbreakdown"}));
    // A tag longer than 60 characters with its "#" is never offered.
    transcript.meta.title = "";
    // With the hash sign the first word makes a tag of exactly 60 characters and is kept; the
    // second makes 61 and is dropped. The title was cleared so that the long word comes first.
    transcript.segments = {{0, 2, std::string(59, 'a') + " " + std::string(60, 'b'), std::nullopt}};
    const std::vector<std::string> tags = _grounded_hashtags(transcript);
    EXPECT_EQ(tags.front(), "#" + std::string(59, 'a'));
    EXPECT_FALSE(contains(tags, "#" + std::string(60, 'b')));
}

TEST(PlatformHashtags, OnlyLettersDigitsAndUnderscoresFollowTheHash) {
    struct Case {
        std::string item;
        std::vector<std::string> tags;
    };
    // Dots, slashes, commas, colons and a new hash sign start another tag, while spaces, hyphens,
    // dashes and apostrophes are removed and join their neighbours. Letters of any script survive
    // in lower case. The fraction sign is not a decimal digit and goes, as do emoji. The last two
    // rows sit on either side of the limit of 60 characters.
    const Case cases[] = {
        {"#shopstreetfriday.com/sourdough-bread,spd",
         {"#shopstreetfriday", "#com", "#sourdoughbread", "#spd"}},
        {"#Cooking Tips", {"#cookingtips"}},
        {"sourdough", {"#sourdough"}},
        {"#baking #Bread, #baking", {"#baking", "#bread"}},
        {"##Brot_backen!!", {"#brot_backen"}},
        {"#baker\u2019s-dozen", {"#bakersdozen"}},
        {"#rye\u2013bread 2024", {"#ryebread2024"}},
        {"#\u9762\u5305\u5236\u4f5c", {"#\u9762\u5305\u5236\u4f5c"}},
        {"#Fermenta\u00e7\u00e3o", {"#fermenta\u00e7\u00e3o"}},
        {"#\u00bdcup", {"#cup"}},
        {"#\U0001F35Ebread:crust", {"#bread", "#crust"}},
        {"@baker #crumb?", {"#baker", "#crumb"}},
        {" # - ' ", {}},
        {"", {}},
        {"#a" + std::string(58, 'b'), {"#a" + std::string(58, 'b')}},
        {"#a" + std::string(59, 'b'), {}},
    };
    // States the accepted form a second time, independently of the expected lists, so a wrong
    // expectation in the table cannot let a bad character through.
    const QRegularExpression platform_form("^#[\\p{L}\\p{Nd}_]+$",
                                           QRegularExpression::UseUnicodePropertiesOption);
    for (const Case& c : cases) {
        const std::vector<std::string> tags = _platform_hashtags(c.item);
        EXPECT_EQ(tags, c.tags) << c.item;
        for (const std::string& tag : tags) {
            EXPECT_TRUE(platform_form.match(QString::fromStdString(tag)).hasMatch()) << tag;
        }
    }
}

TEST(CoerceHashtags, KeepsGroundedTagsAndFillsFromTheTranscript) {
    Transcript transcript;
    transcript.segments = {{0, 5, "Cooking pasta for the family tonight.", std::nullopt}};
    ContentSettings settings = youtube_only();
    settings.num_hashtag_sets = 4;
    // Three of the seven entries survive: "#Cooking Tips", "pastanight" and "#FamilyDinner" each
    // contain a word that was spoken. "Crypto" has no support, "#the" is too common to count,
    // "cooking tips" repeats the first tag once cleaned, and 7 is not text. The fourth place is
    // filled with "#cooking" from the transcript.
    const Json answer = {
        {"youtube_titles", {"Cooking pasta for the family tonight at home"}},
        {"hashtags",
         {"#Cooking Tips", "Crypto", "#the", "cooking tips", "pastanight", 7, "#FamilyDinner"}}};
    const CoercedAnswer result = _coerce(answer, transcript, settings);
    EXPECT_EQ(result.fields.hashtags, (std::vector<std::string>{"#cookingtips", "#pastanight",
                                                                "#familydinner", "#cooking"}));
    // Filling up from the transcript reached the four tags asked for, so no shortage may be
    // reported.
    EXPECT_TRUE(containing(result.warnings, "hashtags were available").empty());

    settings.num_hashtag_sets = 40;
    const CoercedAnswer few = _coerce(answer, transcript, settings);
    // 3 grounded model tags + 4 words + 3 pairs + 2 triples + 10 fallbacks.
    EXPECT_EQ(few.fields.hashtags.size(), 22u);
    EXPECT_TRUE(contains(few.warnings, "Only 22 transcript-grounded hashtags were available."));

    // A web address in a tag: only its grounded words survive, as hashtags of their own.
    const Transcript talk = talk_transcript({.minutes = 3});
    // The address splits into four tags, and shopstreetfriday, com and spd were not spoken in the
    // talk. The hyphen joins its two words, so what remains is one tag, placed ahead of those
    // taken from the transcript.
    const CoercedAnswer address =
        _coerce(Json{{"youtube_titles", {"Sourdough starter, flour and hydration"}},
                     {"hashtags", {"#shopstreetfriday.com/sourdough-bread,spd"}}},
                talk, settings);
    EXPECT_EQ(address.fields.hashtags.front(), "#sourdoughbread");
    for (const std::string& tag : address.fields.hashtags) {
        EXPECT_EQ(tag.find_first_of("./, -"), std::string::npos) << tag;
    }
}

// Three chapters for ten requested are not topped up: the whole list is replaced by one built from
// the transcript, and the model's labels go with it.
TEST(CoerceChapters, CountMismatchIsReplacedByTranscriptChapters) {
    const Transcript talk = talk_transcript({.minutes = 40});
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 10;
    const Json answer = {
        {"youtube_titles", {"Sourdough starter, flour and hydration for home bakers"}},
        {"chapters",
         {{{"time", "00:00:00"}, {"label", "Intro"}},
          {{"time", "00:01:00"}, {"label", "Starter"}},
          {{"time", "00:02:00"}, {"label", "Flour"}}}}};
    const CoercedAnswer result = _coerce(answer, talk, settings);
    ASSERT_EQ(result.fields.chapters.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // Ten equal steps over 2400 s put a chapter every 240 s, so the last one starts at
        // 00:36:00.
        EXPECT_EQ(result.fields.chapters[i].time, timecode::format_timestamp(i * 2400.0 / 10));
        // rfind with position 0 tests for a prefix. A label such as "Chapter 3" is the fallback
        // for parts without speech and must not appear in a talk with speech throughout.
        EXPECT_EQ(result.fields.chapters[i].label.rfind("Chapter ", 0), std::string::npos);
    }
    expect_spread(result.fields.chapters, 2400);
    // Chapter 7 (at 1440 s, segment 240) is labelled from segments 237 to 245.
    std::string around;
    // Segments last 6 s, so 1440 / 6 gives segment 240. The text runs from three segments before
    // it to five after it, joined with single spaces, since the label depends on the exact words.
    for (std::size_t i = 237; i <= 245; ++i) {
        around += (i > 237 ? " " : "") + talk.segments[i].text;
    }
    EXPECT_EQ(result.fields.chapters[6].label, _chapter_label_from_text(around, 6));
    EXPECT_TRUE(contains(result.warnings,
                         "Local AI returned 3 chapters; Clipwise created exactly 10 "
                         "transcript-grounded timestamps."));
    EXPECT_FALSE(contains(result.warnings, kAligned));
}

TEST(CoerceChapters, WrongTimesAreRealignedAndGoodOnesKept) {
    const Transcript talk = talk_transcript({.minutes = 40});
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 5;
    // Writes the time into the label, so that a kept chapter can be recognised by both its time
    // and its text.
    auto answer_with = [](std::vector<std::string> times) {
        Json chapters = Json::array();
        for (const std::string& time : times) {
            chapters.push_back({{"time", time}, {"label", "Topic at " + time}});
        }
        return Json{{"youtube_titles", {"Sourdough starter, flour and hydration for home bakers"}},
                    {"chapters", chapters}};
    };
    struct Case {
        std::vector<std::string> times;
        bool realigned;
    };
    // Each rejected row breaks one rule. The bunched row ends at 240 s, far short of the last 30
    // percent, which begins at 1680 s. The last two rows mark the tolerance at the end: with 2400
    // s of media, 2401 s is accepted and 2402 s is not.
    const Case cases[] = {
        {{"00:00:00", "00:08:00", "00:16:00", "00:24:00", "00:32:00"}, false},
        {{"00:00:05", "00:08:00", "00:16:00", "00:24:00", "00:32:00"}, true},   // late start
        {{"00:00:00", "00:08:00", "00:08:00", "00:24:00", "00:32:00"}, true},   // not rising
        {{"00:00:00", "00:01:00", "00:02:00", "00:03:00", "00:04:00"}, true},   // bunched
        {{"00:00:00", "00:08:00", "00:16:00", "00:24:00", "00:40:02"}, true},   // beyond the end
        {{"00:00:00", "00:08:00", "00:16:00", "00:24:00", "00:40:01"}, false},  // within 1 s
    };
    for (const Case& c : cases) {
        const CoercedAnswer result = _coerce(answer_with(c.times), talk, settings);
        ASSERT_EQ(result.fields.chapters.size(), 5u);
        EXPECT_EQ(contains(result.warnings, kAligned), c.realigned) << c.times[0] << c.times[4];
        if (c.realigned) {
            expect_spread(result.fields.chapters, 2400);
        } else {
            // An accepted list is left alone, including a last chapter one second past the end; it
            // is not pulled back to the duration.
            EXPECT_EQ(result.fields.chapters[4].time, c.times[4]);
            EXPECT_EQ(result.fields.chapters[4].label, "Topic at " + c.times[4]);
        }
    }
}

TEST(CoerceChapters, ReadsAliasesAndSkipsUnusableEntries) {
    const Transcript talk = talk_transcript({.minutes = 10});
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 3;
    // Three of the seven entries are usable, exactly the number requested, so the list is kept and
    // not rebuilt. Their last start, 480 s of 600 s, also satisfies the rule on reaching the end.
    // An hour with one digit, a numeric time, a blank label and a plain string are each passed
    // over.
    const Json answer = {{"youtube_description", "Sourdough."},
                         {"chapters",
                          {{{"timestamp", " 00:00:00 "}, {"title", "  Starter  "}},
                           {{"time", "00:04:00"}, {"topic", "Hydration"}},
                           {{"time", "0:06:00"}, {"label", "one-digit hour"}},
                           {{"time", 480}, {"label", "a number"}},
                           {{"time", "00:07:00"}, {"label", "   "}},
                           "not an object",
                           {{"time", "00:08:00"}, {"label", std::string(300, 'L')}}}}};
    const CoercedAnswer result = _coerce(answer, talk, settings);
    ASSERT_EQ(result.fields.chapters.size(), 3u);
    EXPECT_EQ(result.fields.chapters[0], (Chapter{"00:00:00", "Starter"}));
    EXPECT_EQ(result.fields.chapters[1], (Chapter{"00:04:00", "Hydration"}));
    // The label of 300 letters is cut to 200 instead of making the entry unusable.
    EXPECT_EQ(result.fields.chapters[2], (Chapter{"00:08:00", std::string(200, 'L')}));
    // Skipped entries cause no warning as long as enough usable ones remain.
    EXPECT_TRUE(containing(result.warnings, "chapters").empty());
}

// Speech from 0 to 9 s, a silence to 30 s, then speech to 80 s.
Transcript garden_walk() {
    Transcript transcript;
    transcript.segments = {{0, 4, "Welcome to the kitchen garden tour.", std::nullopt},
                           {4, 9, "Tomatoes need deep watering every morning.", std::nullopt},
                           {30, 40, "Compost heaps warm the soil through winter.", std::nullopt},
                           {40, 60, "Harvest the beans before the pods turn tough.", std::nullopt},
                           {60, 80, "Seed saving keeps next year's garden cheap.", std::nullopt}};
    return transcript;
}

TEST(PlatformChapters, LabelsSilencesAndGapsAreFixedAcceptableListsKept) {
    const Transcript walk = garden_walk();
    struct Case {
        const char* name;
        std::vector<Chapter> given;
        std::vector<std::string> times;
    };
    // Chapters must be at least 10 s apart and start where someone speaks. In the fourth case 5 s
    // and 45 s follow too soon after 0 and 40 s, and of 75 s and 78 s the final one wins. In the
    // fifth case 20 s lies in the silence and would move to 30 s, which is already taken. "garden
    // " with a trailing space counts as the same label as "Garden".
    const std::vector<Case> cases = {
        {"already acceptable",
         {{"00:00:00", "Tour"}, {"00:00:30", "Compost"}, {"00:01:00", "Seeds"}},
         {"00:00:00", "00:00:30", "00:01:00"}},
        {"one label three times",
         {{"00:00:00", "Garden"}, {"00:00:30", "Garden"}, {"00:01:00", "garden "}},
         {"00:00:00", "00:00:30", "00:01:00"}},
        {"a start inside the silence moves to where speech resumes",
         {{"00:00:00", "Tour"}, {"00:00:15", "Quiet"}, {"00:01:00", "Seeds"}},
         {"00:00:00", "00:00:30", "00:01:00"}},
        {"starts too close are dropped, the last one stays at the end",
         {{"00:00:00", "A"},
          {"00:00:05", "B"},
          {"00:00:40", "C"},
          {"00:00:45", "D"},
          {"00:01:15", "E"},
          {"00:01:18", "F"}},
         {"00:00:00", "00:00:40", "00:01:18"}},
        {"a move into an occupied second is dropped",
         {{"00:00:00", "Tour"}, {"00:00:20", "Quiet"}, {"00:00:30", "Compost"}},
         {"00:00:00", "00:00:30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Chapter> ready = _platform_chapters(c.given, walk);
        std::vector<std::string> times;
        for (const Chapter& chapter : ready) {
            times.push_back(chapter.time);
        }
        EXPECT_EQ(times, c.times);
        // The shared check is run on the result too, so an expected list of times that breaks the
        // platform rules would not pass unnoticed.
        EXPECT_EQ(test_support::platform_chapter_faults(ready, walk), std::vector<std::string>{});
    }
    // An acceptable list comes back as it was; a repeated label is replaced from the words
    // spoken in that chapter.
    EXPECT_EQ(_platform_chapters(cases[0].given, walk), cases[0].given);
    const std::vector<Chapter> relabelled = _platform_chapters(cases[1].given, walk);
    // The first use of a label stays; the repeats after it are replaced.
    EXPECT_EQ(relabelled[0].label, "Garden");
    // This chapter runs from 0:30 to 1:00 and so covers two segments, the compost and the harvest.
    // The expected text joins both, and the index 1 passed along is the chapter's position counted
    // from zero.
    EXPECT_EQ(relabelled[1].label,
              _chapter_label_from_text("Compost heaps warm the soil through winter. Harvest the "
                                       "beans before the pods turn tough.",
                                       1));
    EXPECT_EQ(relabelled[2].label,
              _chapter_label_from_text("Seed saving keeps next year's garden cheap.", 2));
}

// The numbers the chapter warnings state, checked against the chapters of the same record.
void expect_true_chapter_warnings(const CoercedAnswer& result, std::size_t requested,
                                  long long seconds) {
    const std::size_t kept = result.fields.chapters.size();
    const QRegularExpression created("Clipwise created exactly (\\d+) ");
    const QRegularExpression only("^Only (\\d+) of the (\\d+) chapters asked for ");
    const QRegularExpression recording("fit this (\\d+)-second recording");
    std::size_t shortfalls = 0;
    for (const std::string& warning : result.warnings) {
        const QString text = QString::fromStdString(warning);
        if (const auto match = created.match(text); match.hasMatch()) {
            EXPECT_EQ(match.captured(1).toULongLong(), kept) << warning;
        }
        if (const auto match = only.match(text); match.hasMatch()) {
            ++shortfalls;
            EXPECT_EQ(match.captured(1).toULongLong(), kept) << warning;
            EXPECT_EQ(match.captured(2).toULongLong(), requested) << warning;
        }
        // Tested apart from the shortfall pattern, so any warning that states the recording's
        // length has its number checked.
        if (const auto match = recording.match(text); match.hasMatch()) {
            EXPECT_EQ(match.captured(1).toLongLong(), seconds) << warning;
        }
    }
    // Exactly one shortfall warning when chapters are missing and none when all fit; a repeated
    // warning fails as well.
    EXPECT_EQ(shortfalls, kept < requested ? 1u : 0u);
}

TEST(CoerceChapters, ModelChaptersWithOneLabelBecomeAcceptable) {
    // The answer a small model gave: chapters 6 s apart, most carrying the same label.
    const Transcript talk = talk_transcript({.minutes = 1});
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 10;
    Json chapters = Json::array();
    // Starts run from 0 to 54 s. Positions 0 and 5 are labelled "Intro" and the other eight share
    // one label, so both the spacing and the labels need repair.
    for (int i = 0; i < 10; ++i) {
        chapters.push_back({{"time", timecode::format_timestamp(i * 6.0)},
                            {"label", i % 5 == 0 ? "Intro" : "Sourdough starter"}});
    }
    const CoercedAnswer result =
        _coerce(Json{{"youtube_titles", {"Sourdough starter, flour and hydration for home bakers"}},
                     {"chapters", chapters}},
                talk, settings);
    EXPECT_EQ(test_support::platform_chapter_faults(result.fields.chapters, talk),
              std::vector<std::string>{});
    // A minute holds six chapters of ten seconds, the last one ending with the recording.
    ASSERT_EQ(result.fields.chapters.size(), 6u);
    EXPECT_EQ(result.fields.chapters.back().time, "00:00:50");
    EXPECT_TRUE(contains(result.warnings,
                         "Only 6 of the 10 chapters asked for fit this 60-second recording: video "
                         "platforms need each chapter to last at least 10 seconds."));
    // The number created has to be the 6 that were kept and not the 10 requested, even though the
    // model did send 10.
    EXPECT_TRUE(contains(result.warnings,
                         "Local AI returned 10 chapters; Clipwise created exactly 6 "
                         "transcript-grounded timestamps."));
    expect_true_chapter_warnings(result, 10, 60);
}

// Ten chapters asked for, across recording lengths from too short for ten whole seconds to long
// enough for all ten: as many as fit (each at least 10 s long, the last one too), and warnings
// that say what the record holds.
TEST(CoerceChapters, ShortRecordingsGetTheChaptersThatFit) {
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 10;
    struct Case {
        double seconds;
        std::size_t chapters;
    };
    // The expected count is the length divided by ten and rounded down, at least 1 and at most the
    // 10 requested: 19.9 s gives 1, 99 s gives 9, 101 s gives 10. Values just under and just over
    // a multiple of ten catch rounding in the wrong direction.
    const Case cases[] = {{9, 1},  {10, 1}, {19.9, 1}, {20, 2},   {35, 3},   {59, 5},
                          {60, 6}, {61, 6}, {99, 9},   {100, 10}, {101, 10}, {600, 10}};
    // Run once without model chapters and once with two that start 4 s apart, because the final
    // count must not depend on what the model sent.
    const std::vector<Json> answers = {
        Json::array(),
        Json::array({{{"time", "00:00:00"}, {"label", "Start"}},
                     {{"time", "00:00:04"}, {"label", "Next"}}}),
    };
    for (const Case& c : cases) {
        for (const Json& listed : answers) {
            SCOPED_TRACE(std::to_string(c.seconds) + " s, model chapters: " + listed.dump());
            Transcript talk =
                talk_transcript({.minutes = c.seconds / 60.0, .segment_seconds = 3.0});
            // Sets the length to the value in the table, so that the expected count does not
            // depend on how the 3 s segments fill the recording.
            talk.meta.duration = c.seconds;
            const CoercedAnswer result = _coerce(
                Json{{"youtube_titles", {"Sourdough starter, flour and hydration for home bakers"}},
                     {"chapters", listed}},
                talk, settings);
            const auto& chapters = result.fields.chapters;
            ASSERT_EQ(chapters.size(), c.chapters);
            EXPECT_EQ(test_support::platform_chapter_faults(chapters, talk),
                      std::vector<std::string>{});
            // Below 10 s the single chapter cannot last ten seconds, so those lengths are left out
            // of this check.
            if (chapters.size() < 10 && c.seconds >= 10) {
                // Each chapter lasts at least 10 s, the last one up to the end.
                EXPECT_GE(c.seconds - seconds(chapters.back().time), 10.0);
            }
            // The cast drops the fraction, so for 19.9 s a warning has to speak of a 19-second
            // recording.
            expect_true_chapter_warnings(result, 10, static_cast<long long>(c.seconds));
        }
    }
}

// Calls _grounded_chapters directly for the first error, since it takes the requested count
// literally and throws when there are fewer whole seconds than chapters.
TEST(GroundedChapters, ShortMediaAndSilentTranscripts) {
    Transcript five_seconds;
    five_seconds.meta.duration = 5;
    five_seconds.segments = {{0, 5, "Hello there.", std::nullopt}};
    try {
        _grounded_chapters(five_seconds, 10, {});
        ADD_FAILURE() << "no error";
    } catch (const GenerationParseError& error) {
        EXPECT_STREQ(error.what(),
                     "The media is too short for 10 distinct whole-second timestamps.");
    }
    // Invalid model chapters on media too short to repair.
    ContentSettings settings = youtube_only();
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 5;
    Transcript three_seconds = five_seconds;
    three_seconds.meta.duration = 3;
    // The count matches the five requested, so the list is not replaced for its number; it fails
    // because 00:00:01 appears twice. Five distinct seconds do not fit into 3 s, so realigning is
    // impossible as well, and the error says so.
    const Json answer = {{"youtube_titles", {"Hello"}},
                         {"chapters",
                          {{{"time", "00:00:00"}, {"label", "a"}},
                           {{"time", "00:00:01"}, {"label", "b"}},
                           {{"time", "00:00:01"}, {"label", "c"}},
                           {{"time", "00:00:02"}, {"label", "d"}},
                           {{"time", "00:00:03"}, {"label", "e"}}}}};
    // The inner catch compares the message and throws the error on, so the outer macro can check
    // its type. If nothing is thrown, the macro reports that too.
    EXPECT_THROW(
        {
            try {
                _coerce(answer, three_seconds, settings);
            } catch (const GenerationParseError& error) {
                EXPECT_STREQ(error.what(),
                             "Chapter timestamps were invalid and the video is too "
                             "short to repair them.");
                throw;
            }
        },
        GenerationParseError);

    // No speech at all: labels come from the model's chapters (index rounded half to even).
    Transcript silent;
    silent.meta.duration = 600;
    // The segment holds nothing but spaces, so it covers the full time without giving any words
    // for a label.
    silent.segments = {{0, 600, "  ", std::nullopt}};
    const std::vector<Chapter> model = {{"00:00:00", "A"}, {"00:01:00", "B"}, {"00:02:00", "C"}};
    const std::vector<Chapter> chapters = _grounded_chapters(silent, 5, model);
    std::vector<std::string> labels;
    for (const Chapter& chapter : chapters) {
        labels.push_back(chapter.label);
    }
    // Five chapters are mapped onto three labels at positions 0, 0.5, 1, 1.5 and 2. Rounding half
    // to even gives 0, 0, 1, 2, 2, hence A, A, B, C, C. Rounding halves up would give B for the
    // second chapter.
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "A", "B", "C", "C"}));
    EXPECT_EQ(chapters[4].time, "00:08:00");
    // With neither speech nor model chapters the label is the position counted from one, so index
    // 1 becomes "Chapter 2".
    EXPECT_EQ(_grounded_chapters(silent, 2, {})[1].label, "Chapter 2");
}

TEST(EnhanceThumbnailPrompt, CompleteDetailedPromptsStayShortOnesAreCompleted) {
    const Transcript talk = talk_transcript({.minutes = 10});
    const ContentSettings settings;
    // Names composition, lighting, palette, overlay and negative space, the details looked for in
    // a prompt, so that only its length is still missing.
    std::string detailed =
        "A baker scoring sourdough, composition centred, warm lighting, "
        "amber palette, bold overlay, negative space kept clean.";
    // Pads the text to 120 words. From there on the prompt is taken as complete and returned
    // unchanged apart from trimmed white space at both ends.
    while (text::split_whitespace(detailed).size() < 120) {
        detailed += " crust";
    }
    EXPECT_EQ(_enhance_thumbnail_prompt("  " + detailed + "\n", talk, "t", settings), detailed);

    const std::string completed =
        _enhance_thumbnail_prompt("Close-up of a sourdough loaf, warm lighting.", talk,
                                  "Sourdough: 5 mistakes, fixed today!", settings);
    // Computed by the same function and with the same limit of 8 that the prompt text relies on,
    // so the test follows the transcript's words instead of repeating them.
    const std::string anchors = text::join(_dominant_topic_anchors(talk, 8), ", ");
    EXPECT_TRUE(completed.starts_with(
        "Close-up of a sourdough loaf, warm lighting. Format: 16:9 YouTube thumbnail. Visual "
        "style: Viral YouTube. Ground every visible story detail in these dominant transcript "
        "topics: " +
        anchors + ". Composition: "))
        << completed;
    EXPECT_EQ(completed.find("Lighting: "), std::string::npos);  // "lighting" was named
    for (const char* detail : {"Expression or focal action: ", "Background: ", "Color palette: ",
                               "Camera: ", "Negative constraints: "}) {
        EXPECT_NE(completed.find(detail), std::string::npos) << detail;
    }
    // The overlay is made from the title: punctuation goes, the words are put in capitals, and all
    // five of them fit.
    EXPECT_NE(completed.find("Text overlay: \"SOURDOUGH 5 MISTAKES FIXED TODAY\", 2-5 bold"),
              std::string::npos);

    // No prompt and no repeated words: the opening segments stand in for the topics.
    Transcript short_talk;
    // The outer spaces of the first segment are trimmed before the texts are joined, which gives
    // "Hello world Bye" with single spaces.
    short_talk.segments = {{0, 1, " Hello world ", std::nullopt}, {1, 2, "Bye", std::nullopt}};
    EXPECT_TRUE(_enhance_thumbnail_prompt("", short_talk, "x", settings)
                    .starts_with("Create a transcript-grounded visual for: Hello world Bye. "));
}

TEST(CoerceThumbnail, OverlongDetailedPromptFails) {
    const Transcript talk = talk_transcript({.minutes = 5});
    ContentSettings settings = youtube_only();
    settings.thumbnail_enabled = true;
    // Contains the five detail words, so nothing is added and the length alone decides. The start
    // has 45 characters and each round adds 10, so the loop stops at 4005, just over the limit.
    std::string huge = "composition lighting palette overlay negative";
    while (text::code_point_count(huge) <= 4000) {
        huge += " sourdough";
    }
    const Json answer = {{"youtube_titles", {"Sourdough"}}, {"thumbnail_prompt", huge}};
    // A thumbnail prompt that is too long is refused, unlike a long title, which is cut with a
    // warning.
    try {
        _coerce(answer, talk, settings);
        ADD_FAILURE() << "no error";
    } catch (const GenerationParseError& error) {
        EXPECT_STREQ(error.what(), "thumbnail_prompt exceeded 4000 characters.");
    }
    // A missing prompt is no error: one is built from the transcript, with the same opening as for
    // an empty prompt.
    const CoercedAnswer filled = _coerce(Json{{"youtube_titles", {"Sourdough"}}}, talk, settings);
    EXPECT_TRUE(filled.fields.thumbnail_prompt.starts_with("Create a transcript-grounded visual"));
}

TEST(Coerce, ExtraFieldsOmissionsAndNothingUsable) {
    const Transcript talk = talk_transcript({.minutes = 5});
    ContentSettings settings;
    settings.platforms = {"TikTok", "Instagram"};
    settings.output_types = {};
    // The captions come as one string with bullet marks and have to be split into lines without
    // them. Unknown keys, a known alias and a field of an unselected platform stand side by side,
    // and only the unknown keys may be reported.
    const Json answer = {{"tiktok_captions", "- Feed your starter\n* daily"},
                         {"zeta", 1},
                         {"alpha", 2},
                         {"titles", {"an alias, not extra"}},
                         {"youtube_titles", {"not selected, dropped silently"}}};
    const CoercedAnswer result = _coerce(answer, talk, settings);
    EXPECT_EQ(result.fields.tiktok_captions,
              (std::vector<std::string>{"Feed your starter", "daily"}));
    EXPECT_TRUE(result.fields.youtube_titles.empty());
    // The warning about extra fields comes first, with the names sorted: alpha is listed before
    // zeta although it was sent after it.
    EXPECT_EQ(result.warnings.front(),
              "Local AI returned extra fields that were ignored: alpha, zeta");
    EXPECT_TRUE(contains(result.warnings,
                         "Local AI omitted Instagram captions; other usable output was retained."));
    EXPECT_TRUE(contains(result.warnings,
                         "Local AI omitted short-form hooks; other usable output was retained."));
    EXPECT_TRUE(contains(result.warnings,
                         "Local AI omitted calls to action; other usable output was retained."));

    ContentSettings x_only;
    x_only.platforms = {"X"};
    x_only.output_types = {};
    // Calls to action and hashtags go with any platform, so alone they do not count as content for
    // one. This must hold for a single platform as well as for two.
    for (const ContentSettings& s : {x_only, settings}) {
        try {
            _coerce(Json{{"ctas", {"Try it"}}, {"hashtags", {"#sourdough"}}}, talk, s);
            ADD_FAILURE() << "no error";
        } catch (const GenerationParseError& error) {
            EXPECT_STREQ(error.what(),
                         "Local generation returned no usable content for the selected platforms.");
        }
    }
}

// A description of white space only counts as empty, just like a field that was not set. The
// result is sorted, which keeps the warning and the correction note built from it stable.
TEST(EmptyExpectedFields, SortedKeysOfBlankFields) {
    OutputFields fields;
    fields.youtube_description = "  \n";
    fields.hashtags = {"#a"};
    const KeySet expected = {"youtube_titles", "youtube_description", "hashtags", "ctas"};
    EXPECT_EQ(_empty_expected_fields(fields, expected),
              (std::vector<std::string>{"ctas", "youtube_description", "youtube_titles"}));
}

TEST(DetectGenericOutput, FlagsStockOrEmptyCopyOnly) {
    const Transcript talk = talk_transcript({.minutes = 10});
    ContentSettings settings;
    settings.platforms = {"YouTube", "TikTok"};
    settings.output_types = {};
    // The starting point for the cases below: specific, long enough, about the talk and different
    // on each platform. It has to pass without a warning first, or the spoiled copies would prove
    // nothing.
    OutputFields good;
    good.youtube_titles = {"Feeding a sourdough starter and folding high hydration dough"};
    good.tiktok_captions = {"Your starter doubles in six hours when you feed it right"};
    good.youtube_description =
        "We feed the sourdough starter every morning, compare bread flour with whole wheat "
        "flour, measure hydration, and fold the dough during bulk fermentation until it is "
        "strong enough for shaping.";
    EXPECT_TRUE(detect_generic_output(good, talk, settings).empty());

    struct Case {
        const char* name;
        // Changes one aspect of a fresh copy of the good fields, so the damage from one case does
        // not carry over to the next.
        std::function<void(OutputFields&)> spoil;
    };
    // Each case aims at one reason. The 300 letters in the third keep the copy long, so its
    // unrelated words and not its length are to blame. In the fourth, two added exclamation marks
    // must not make the same text count as different.
    const Case cases[] = {
        {"stock phrase", [](OutputFields& f) { f.ctas = {"Subscribe for more tips!"}; }},
        {"too short",
         [](OutputFields& f) {
             f.youtube_description.clear();
             f.youtube_titles = {"Sourdough"};
             f.tiktok_captions = {"Bread"};
         }},
        {"not about the talk",
         [](OutputFields& f) {
             f.youtube_description = std::string(300, 'z');
             f.youtube_titles = {"Gardening"};
             f.tiktok_captions = {"Roses"};
         }},
        {"same copy everywhere",
         [](OutputFields& f) { f.tiktok_captions = {f.youtube_titles[0] + "!!"}; }},
        {"selected platform empty", [](OutputFields& f) { f.tiktok_captions.clear(); }},
    };
    for (const Case& c : cases) {
        OutputFields spoiled = good;
        c.spoil(spoiled);
        EXPECT_EQ(detect_generic_output(spoiled, talk, settings),
                  std::vector<std::string>{kGeneric})
            << c.name;
    }
    // Selecting chapters while the good fields hold none makes the output incomplete, and that is
    // flagged like an empty platform.
    ContentSettings with_chapters = settings;
    with_chapters.output_types = {"YouTube Chapters"};
    EXPECT_EQ(detect_generic_output(good, talk, with_chapters), std::vector<std::string>{kGeneric});
}

// What a small model tends to send for a long talk: chapters only at the start, hashtags that
// are partly generic, clip ideas from the first minutes, some without times.
Json lazy_answer() {
    return Json::parse(R"({
      "youtube_titles": ["Sourdough starter feeding and hydration for home bakers",
                         "Folding and shaping sourdough for a taller loaf"],
      "youtube_description": "How to feed a starter, pick flour and handle hydration.",
      "shorts_hooks": ["Your starter smells like nail polish?"],
      "hashtags": ["#sourdough", "#viral", "#fyp", "#bread", "#hydration"],
      "chapters": [{"time":"00:00:00","label":"Intro"},{"time":"00:00:30","label":"Starter"},
                   {"time":"00:01:00","label":"Flour"},{"time":"00:01:30","label":"Water"},
                   {"time":"00:02:00","label":"Folds"}],
      "ctas": ["Feed your starter tonight"],
      "shorts_ideas": [
        {"start":"00:00:40","end":"00:01:20","hook":"Starter smells like nail polish"},
        {"start":"00:01:30","end":"00:01:50","hook":"Rye flour secret"},
        {"hook":"Hold back water","caption":"Never pour all the water in at once"}]
    })");
}

TEST(GroundingOnRealisticShapes, FortyMinuteTalkClipAndHalfSilentRecording) {
    struct Shape {
        const char* name;
        Transcript transcript;
        // For 2400 s the first quarter ends at 600 s, beyond both timed ideas. In the 3-minute
        // clip it ends at 45 s, so the idea at 90 s already lies past it and nothing needs to
        // move.
        bool ideas_spread;  // long enough that ideas must not all sit in the first quarter
    };
    const Shape shapes[] = {
        {"40-minute talk", talk_transcript({.minutes = 40}), true},
        {"3-minute clip", talk_transcript({.minutes = 3}), false},
        {"no speech in the second half", talk_transcript({.minutes = 40, .speech_share = 0.5}),
         false},
    };
    ContentSettings settings;  // YouTube, chapters, clip candidates; 10 chapters, 10 hashtags
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const double duration = shape.transcript.duration();
        const CoercedAnswer result = _coerce(lazy_answer(), shape.transcript, settings);
        const OutputFields& fields = result.fields;

        ASSERT_EQ(fields.chapters.size(), 10u);
        expect_spread(fields.chapters, duration);
        // Holds for the half-silent recording too: the chapters still number ten and reach into
        // the part without speech.
        EXPECT_TRUE(contains(result.warnings,
                             "Local AI returned 5 chapters; Clipwise created exactly 10 "
                             "transcript-grounded timestamps."));

        // Every hashtag names something said in the transcript.
        std::set<std::string> spoken;
        for (const Segment& segment : shape.transcript.segments) {
            for (const std::string& word : letter_runs(text::to_lower(segment.text), 4)) {
                spoken.insert(word);
            }
        }
        ASSERT_EQ(fields.hashtags.size(), 10u);
        for (const std::string& tag : fields.hashtags) {
            const std::string clean = word_chars_only(tag);
            // Looks for a spoken word anywhere inside the tag, since tags may join words:
            // "#sourdoughbread" passes because it contains "sourdough".
            EXPECT_TRUE(std::any_of(spoken.begin(), spoken.end(), [&](const std::string& w) {
                return clean.find(w) != std::string::npos;
            })) << tag;
        }
        EXPECT_FALSE(contains(fields.hashtags, "#viral"));
        EXPECT_FALSE(contains(fields.hashtags, "#fyp"));
        // The model's own grounded tag keeps its place at the front; tags from the transcript only
        // fill the places left by the dropped ones.
        EXPECT_EQ(fields.hashtags[0], "#sourdough");

        ASSERT_EQ(fields.shorts_ideas.size(), 3u);
        double latest_start = 0.0;
        for (const ShortIdea& idea : fields.shorts_ideas) {
            const double start = seconds(idea.start);
            // Times were given, moved or made up from the transcript, and all three kinds have to
            // obey the same limits: start before end, end inside the recording, and at least 5 s
            // long.
            EXPECT_LT(start, seconds(idea.end));
            EXPECT_LE(seconds(idea.end), duration);
            EXPECT_GE(seconds(idea.end) - start, 5.0);
            latest_start = std::max(latest_start, start);
        }
        if (shape.ideas_spread) {
            // One idea past the first quarter is enough; the others may stay near the beginning.
            EXPECT_GE(latest_start, 0.25 * duration);
            EXPECT_TRUE(contains(result.warnings,
                                 "Local AI bunched all short candidates near the beginning; "
                                 "Clipwise selected strong transcript moments across the full "
                                 "video."));
        }
        // The idea without times was grounded.
        EXPECT_TRUE(contains(result.warnings,
                             "A short candidate had missing/invalid timestamps; Clipwise grounded "
                             "it to a transcript moment."));
        // Titles are not filled up from the transcript as chapters and hashtags are, so two stay
        // two and the gap is reported.
        EXPECT_EQ(fields.youtube_titles.size(), 2u);
        EXPECT_TRUE(
            contains(result.warnings, "Local AI returned 2 of 3 requested YouTube titles."));
    }
}

}  // namespace
}  // namespace clipwise::generation
