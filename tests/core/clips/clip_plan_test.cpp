#include "core/clips/clip_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/clips/clip_errors.h"

namespace clipwise::clips {
namespace {

// Two sentences with a pause between them, spoken by two people: words from 1.0 to 2.2 s, a
// pause until 3.5 s, then words until 4.6 s, in a recording of 5 s.
Transcript talk() {
    Transcript transcript;
    transcript.meta.duration = 5.0;
    transcript.segments.push_back(
        Segment(1.0, 2.2, " Alpha beta.", "Speaker 1",
                std::vector<Word>{{" Alpha", 1.0, 1.5}, {" beta.", 1.6, 2.2}}));
    transcript.segments.push_back(Segment(3.5, 4.6, " Gamma delta epsilon zeta", "Speaker 2",
                                          std::vector<Word>{{" Gamma", 3.5, 4.0},
                                                            {" delta", 4.05, 4.2},
                                                            {" epsilon", 4.2, 4.4},
                                                            {" zeta", 4.4, 4.6}}));
    return transcript;
}

std::vector<std::string> texts(const CaptionGroup& group) {
    std::vector<std::string> out;
    for (const auto& word : group.words) {
        out.push_back(word.text);
    }
    return out;
}

TEST(ClipRange, SnapsOutwardToWholeWordsAndKeepsWithinTheRecording) {
    const auto words = transcript_words(talk());
    struct Case {
        double from, to;
        double start, end;
    };
    const Case cases[] = {
        {1.2, 2.0, 1.0, 2.2},    // both ends inside words
        {1.55, 3.0, 1.55, 3.0},  // both ends between words stay
        {0.0, 1.0, 0.0, 1.0},    // at 0, ending where a word starts
        {-2.0, 1.2, 0.0, 1.5},   // before the start
        {4.3, 5.0, 4.2, 5.0},    // up to the end of the recording
        {4.5, 60.0, 4.4, 5.0},   // longer than the recording
        {0.0, 600.0, 0.0, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const ClipRange range = snap_clip_range(words, c.from, c.to, 5.0);
        EXPECT_DOUBLE_EQ(range.start, c.start);
        EXPECT_DOUBLE_EQ(range.end, c.end);
    }
}

TEST(ClipRange, EmptyOrOutsideRangesAreRefused) {
    const auto words = transcript_words(talk());
    const double cases[][2] = {{2.0, 2.0}, {3.0, 1.0}, {5.0, 6.0}, {7.0, 9.0}, {NAN, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " to " + std::to_string(c[1]));
        EXPECT_THROW(snap_clip_range(words, c[0], c[1], 5.0), ClipRangeError);
    }
}

// Over every pair of ends on a 50 ms grid: no clip starts or ends inside a word, the clip
// covers what was asked within the recording, and grows only to finish the words cut; also
// where the recogniser's words overlap.
TEST(ClipRange, NoRangeEverCutsAWord) {
    Transcript overlapping = talk();
    (*overlapping.segments[0].words)[0].end = 1.7;   // "Alpha" runs into "beta."
    (*overlapping.segments[1].words)[1].end = 4.25;  // "delta" into "epsilon"
    for (const Transcript& transcript : {talk(), overlapping}) {
        const auto words = transcript_words(transcript);
        for (int a = -4; a < 110; ++a) {
            for (int b = a + 1; b <= 110; ++b) {
                const double from = a * 0.05;
                const double to = b * 0.05;
                if (from >= 5.0) {
                    continue;
                }
                const ClipRange range = snap_clip_range(words, from, to, 5.0);
                ASSERT_LE(range.start, std::max(0.0, from));
                ASSERT_GE(range.end, std::min(to, 5.0));
                ASSERT_GE(range.start, 0.0);
                ASSERT_LE(range.end, 5.0);
                // It grows only to the start of a word that reaches past the asked start.
                bool start_moved_to_word = range.start == std::max(0.0, from);
                for (const auto& word : words) {
                    start_moved_to_word |= word.start < from && range.start == word.start;
                }
                ASSERT_TRUE(start_moved_to_word) << from << " became " << range.start;
                for (const auto& word : words) {
                    ASSERT_FALSE(word.start < range.start && range.start < word.end)
                        << from << "-" << to << " starts inside " << word.text;
                    ASSERT_FALSE(word.start < range.end && range.end < word.end)
                        << from << "-" << to << " ends inside " << word.text;
                }
            }
        }
    }
}

TEST(TranscriptWords, SegmentsWithoutTimingsSpreadTheirWordsOverTheirTime) {
    Transcript transcript;
    transcript.segments.push_back(Segment(10.0, 12.0, "  a bbb  "));
    transcript.segments.push_back(Segment(12.0, 12.0, "   "));
    const auto words = transcript_words(transcript);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "a");
    EXPECT_DOUBLE_EQ(words[0].start, 10.0);
    // "a" and "bbb" take 2 and 4 parts of the six (each with its blank).
    EXPECT_NEAR(words[0].end, 10.0 + 2.0 * 2 / 6, 1e-9);
    EXPECT_DOUBLE_EQ(words[1].start, words[0].end);
    EXPECT_NEAR(words[1].end, 12.0, 1e-9);
}

TEST(CaptionGroups, BreakAtTheWordCountSentencesPausesAndSpeakers) {
    const auto words = transcript_words(talk());
    ClipStyle style;
    style.words_per_caption = 3;
    const auto groups = caption_groups(words, {0.0, 5.0}, style);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(texts(groups[0]), (std::vector<std::string>{"Alpha", "beta."}));
    EXPECT_EQ(groups[0].speaker, "Speaker 1");
    EXPECT_EQ(texts(groups[1]), (std::vector<std::string>{"Gamma", "delta", "epsilon"}));
    EXPECT_EQ(texts(groups[2]), (std::vector<std::string>{"zeta"}));
    // The caption ends when its last word does: nothing shows in the pause.
    EXPECT_DOUBLE_EQ(groups[0].end, 2.2);
    // A short gap to the next caption is bridged.
    EXPECT_DOUBLE_EQ(groups[1].end, 4.4);

    // The same speaker throughout and no sentence end: only the pause and the count break.
    Transcript one = talk();
    one.segments[0].speaker = "Speaker 2";
    (*one.segments[0].words)[1].word = " beta";
    style.words_per_caption = 8;
    const auto long_groups = caption_groups(transcript_words(one), {0.0, 5.0}, style);
    ASSERT_EQ(long_groups.size(), 2u);
    EXPECT_EQ(long_groups[1].words.size(), 4u);
}

TEST(CaptionGroups, TimesAreFromTheClipStartAndWordsAreCutToTheRange) {
    const auto words = transcript_words(talk());
    const auto groups = caption_groups(words, {1.2, 4.1}, ClipStyle{});
    ASSERT_FALSE(groups.empty());
    EXPECT_DOUBLE_EQ(groups.front().words.front().start, 0.0);  // "Alpha" from 1.2
    EXPECT_NEAR(groups.front().words.front().end, 0.3, 1e-9);
    const auto& last = groups.back().words.back();
    EXPECT_EQ(last.text, "delta");
    EXPECT_NEAR(last.end, 2.9, 1e-9);
    EXPECT_TRUE(caption_groups(words, {2.3, 3.4}, ClipStyle{}).empty());  // the pause only
}

// Chinese has no blanks to wrap at: its words join without blanks, and a caption holds no
// more than fits on one line (ten characters in the vertical frame), timed or not.
TEST(CaptionGroups, ChineseJoinsWithoutBlanksAndFitsOneLine) {
    const std::string sentence = "今天我们讨论一下蜜蜂的生活和它们的未来";  // 19 characters
    Transcript timed;
    std::vector<Word> characters;
    double t = 0.0;
    for (const char32_t c : text::to_u32(sentence)) {
        characters.push_back({text::to_utf8(std::u32string(1, c)), t, t + 0.2});
        t += 0.2;
    }
    timed.segments.push_back(Segment(0.0, t, sentence, std::nullopt, characters));
    Transcript untimed;
    untimed.segments.push_back(Segment(0.0, t, "  " + sentence + " OK"));
    ClipStyle style;
    style.words_per_caption = 8;
    for (const Transcript& transcript : {timed, untimed}) {
        const auto words = transcript_words(transcript);
        ASSERT_GE(words.size(), 19u);
        for (const ClipFrame frame : {ClipFrame::Vertical, ClipFrame::Wide}) {
            const auto groups = caption_groups(words, {0.0, t}, style, frame);
            std::string shown;
            for (const auto& group : groups) {
                ClipPlan plan;
                plan.frame = frame;
                plan.captions = {group};
                // The caption as the document shows it, override tags left out: no blank
                // between two Chinese characters.
                const auto document = ass_document(plan);
                const std::u32string event = text::to_u32(std::regex_replace(
                    document.substr(document.rfind(",,") + 2), std::regex(R"(\{[^}]*\})"), ""));
                for (std::size_t i = 1; i + 1 < event.size(); ++i) {
                    EXPECT_FALSE(event[i] == U' ' && event[i - 1] > 0x2E80 && event[i + 1] > 0x2E80)
                        << text::to_utf8(event);
                }
                std::size_t characters_in_group = 0;
                for (const auto& word : group.words) {
                    characters_in_group += text::code_point_count(word.text);
                    shown += (word.joined || shown.empty() ? "" : " ") + word.text;
                }
                EXPECT_LE(characters_in_group, frame == ClipFrame::Wide ? 17u : 10u);
            }
            EXPECT_EQ(shown.substr(0, sentence.size()), sentence) << shown;
        }
    }
    EXPECT_EQ(transcript_words(untimed).back().text, "OK");
    EXPECT_FALSE(transcript_words(untimed).back().joined);
}

TEST(AssText, OutsideTextCannotAddTagsOrBreakTheEvent) {
    const struct {
        const char* given;
        const char* safe;
    } cases[] = {
        {"{\\an8\\fs200}big", "(\u2216an8\u2216fs200)big"},
        {"line\\Nbreak", "line\u2216Nbreak"},
        {"two\nlines\r\tand", "two lines  and"},
        {"commas, stay; [and] 'quotes'", "commas, stay; [and] 'quotes'"},
        {"Grüße 你好 🎬", "Grüße 你好 🎬"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ass_text(c.given), c.safe) << c.given;
    }
}

// Splits "Dialogue: layer,start,end,style,name,l,r,v,effect,text" lines of a document.
struct Event {
    double start = 0;
    double end = 0;
    std::string style;
    std::string text;
};
std::vector<Event> events(const std::string& document) {
    std::vector<Event> out;
    const std::regex line(
        R"(Dialogue: \d+,(\d+):(\d\d):(\d\d)\.(\d\d),(\d+):(\d\d):(\d\d)\.(\d\d),(\w+),,0,0,0,,(.*))");
    std::size_t begin = 0;
    while (begin < document.size()) {
        const std::size_t end = document.find('\n', begin);
        const std::string row = document.substr(begin, end - begin);
        std::smatch m;
        if (std::regex_match(row, m, line)) {
            const auto time = [&](int i) {
                return std::stoi(m[i]) * 3600 + std::stoi(m[i + 1]) * 60 + std::stoi(m[i + 2]) +
                       std::stoi(m[i + 3]) / 100.0;
            };
            out.push_back({time(1), time(5), m[9], m[10]});
        }
        begin = end == std::string::npos ? document.size() : end + 1;
    }
    return out;
}

TEST(AssDocument, EachWordIsHighlightedFromTheMomentItIsSaid) {
    ClipStyle style;
    style.text_colour = "#FF00FF";
    style.highlight_colour = "#00FF00";
    const ClipPlan plan = plan_clip(talk(), 1.2, 4.5, ClipFrame::Vertical, style);
    const std::string document = ass_document(plan);
    EXPECT_NE(document.find("PlayResX: 1080\nPlayResY: 1920"), std::string::npos);
    const auto all = events(document);
    std::vector<Event> captions;
    for (const auto& event : all) {
        if (event.style == "Caption") {
            captions.push_back(event);
        }
    }
    // One event per word of the clip, from "Alpha" (cut at 1.0) to "zeta" (snapped to 4.6).
    const std::vector<std::pair<std::string, double>> spoken = {{"Alpha", 0.0},   {"beta.", 0.6},
                                                                {"Gamma", 2.5},   {"delta", 3.05},
                                                                {"epsilon", 3.2}, {"zeta", 3.4}};
    ASSERT_EQ(captions.size(), spoken.size()) << document;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(spoken[i].first);
        EXPECT_NEAR(captions[i].start, spoken[i].second, 0.006);
        EXPECT_NE(captions[i].text.find("{\\c&H00FF00&}" + spoken[i].first + "{\\c&HFF00FF&}"),
                  std::string::npos)
            << captions[i].text;
        EXPECT_EQ(captions[i].text.find("Speaker"), std::string::npos);
    }
    EXPECT_NEAR(captions[1].end, 1.2, 0.006);  // "beta." ends at 2.2 s, where the pause begins
    EXPECT_NEAR(captions.back().end, 3.6, 0.006);
}

TEST(AssDocument, SpeakerNamesShowWhenAskedAndTheTitleWhenGiven) {
    ClipStyle style;
    style.show_speakers = true;
    ClipPlan plan = plan_clip(talk(), 0.0, 5.0, ClipFrame::Square, style);
    plan.title = "Big {\\b1} news";
    const auto all = events(ass_document(plan));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().style, "Title");
    EXPECT_EQ(all.front().text, "Big (\u2216b1) news");
    EXPECT_DOUBLE_EQ(all.front().end, 5.0);
    EXPECT_NE(all[1].text.find("Speaker 1{\\r}\\N"), std::string::npos) << all[1].text;
    EXPECT_NE(all.back().text.find("Speaker 2{\\r}\\N"), std::string::npos) << all.back().text;
}

TEST(ClipFrames, NamesSizesAndSafeAreasAgree) {
    for (const ClipFrame frame : {ClipFrame::Vertical, ClipFrame::Square, ClipFrame::Wide}) {
        EXPECT_EQ(parse_clip_frame(clip_frame_name(frame)), frame);
        const FrameSize size = frame_size(frame);
        const SafeArea safe = safe_area(frame);
        EXPECT_EQ(std::min(size.width, size.height), 1080);
        EXPECT_LT(safe.left + safe.right, size.width / 2);
        EXPECT_LT(safe.top + safe.bottom, size.height / 2);
    }
    // The vertical frame keeps clear of the apps' bottom caption bar (a fifth of the height).
    EXPECT_GE(safe_area(ClipFrame::Vertical).bottom, 1920 / 5);
    EXPECT_FALSE(parse_clip_frame("4:3"));
}

}  // namespace
}  // namespace clipwise::clips
