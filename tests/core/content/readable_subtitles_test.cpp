#include "core/content/readable_subtitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/text.h"
#include "core/content/exporters.h"
#include "test_support/readable_cases.h"
#include "test_support/subtitle_cues.h"
#include "test_support/temp_dir.h"

namespace clipwise::content {
namespace {

// Words of `text` spoken one after another from `start`, each `seconds` long with `gap` between.
std::vector<Word> spoken(const std::string& said, double start, double seconds, double gap = 0.1) {
    std::vector<Word> words;
    double at = start;
    for (const auto& piece : text::split_whitespace(said)) {
        words.push_back({" " + piece, at, at + seconds});
        at += seconds + gap;
    }
    return words;
}

Segment timed(const std::string& text, double start, double seconds, double gap = 0.1,
              std::optional<std::string> speaker = std::nullopt) {
    Segment segment;
    segment.words = spoken(text, start, seconds, gap);
    segment.start = start;
    segment.end = segment.words->back().end;
    segment.text = text;
    segment.speaker = std::move(speaker);
    return segment;
}

// Recognised segments without word timings, with a title.
Transcript untimed_talk() {
    Transcript t = test_support::long_untimed_segments();
    t.meta.title = "Talk";
    return t;
}

TEST(ReadableSubtitles, LongUntimedSegmentsKeepEveryLimit) {
    const Transcript source = untimed_talk();
    const Transcript cues = readable_transcript(source);
    EXPECT_EQ(cues.meta.title, "Talk");
    ASSERT_GT(cues.segments.size(), source.segments.size());
    test_support::expect_readable_cues(source, cues);

    // Tighter limits are kept as well, where the speech allows them (128 characters spoken in
    // 2 s cannot make five cues of at least 5/6 s each).
    Transcript calmer = source;
    calmer.segments.erase(calmer.segments.begin() + 4);
    ReadableSettings tight;
    tight.max_line_chars = 30;
    tight.max_lines = 1;
    tight.max_cue_seconds = 4.0;
    tight.max_chars_per_second = 15.0;
    test_support::expect_readable_cues(calmer, readable_transcript(calmer, tight), tight);
}

TEST(ReadableSubtitles, CutsAtTheBestPlaceAvailable) {
    struct Case {
        const char* name;
        std::string text;
        std::string first_cue;
    };
    // Each text is spoken at 0.3 s a word and is longer than one cue of two 42-character lines.
    const Case cases[] = {
        {"sentence end wins over a comma",
         "Short words, then more. The next sentence keeps going on for a good while longer "
         "than the first one did",
         "Short words, then more."},
        {"comma wins over a conjunction",
         "We went down to the river and the old mill, watched birds for hours and then went "
         "home",
         "We went down to the river\nand the old mill,"},
        {"a conjunction wins over a plain blank",
         "People who live near the station walk every single day because buses never come "
         "on time",
         "People who live near the station\nwalk every single day"},
    };
    for (const auto& c : cases) {
        Transcript t;
        t.segments = {timed(c.text, 10.0, 0.2)};
        const Transcript cues = readable_transcript(t);
        ASSERT_GE(cues.segments.size(), 2u) << c.name;
        EXPECT_EQ(cues.segments[0].text, c.first_cue) << c.name;
        test_support::expect_readable_cues(t, cues);
    }
}

TEST(ReadableSubtitles, CueTimesComeFromWordTimings) {
    Transcript t;
    // One recognised segment with two sentences that together are spoken too long for one cue;
    // the second begins at 9.0 s after a pause of 1.1 s (short enough to keep them in one run).
    // Then a pause of two seconds, then an edited segment without words.
    Segment first = timed("This is the first sentence.", 5.0, 0.5, 0.1);      // ends 7.9 s
    Segment second = timed("And here comes the second one.", 9.0, 0.5, 0.1);  // ends 12.5 s
    first.words->insert(first.words->end(), second.words->begin(), second.words->end());
    first.text += " " + second.text;
    first.end = second.end;
    t.segments = {first, {14.5, 16.0, "Edited line here", std::nullopt}};

    const Transcript cues = readable_transcript(t);
    ASSERT_EQ(cues.segments.size(), 3u);
    EXPECT_EQ(cues.segments[0].text, "This is the first sentence.");
    EXPECT_DOUBLE_EQ(cues.segments[0].start, 5.0);
    EXPECT_DOUBLE_EQ(cues.segments[0].end, 7.9);
    EXPECT_EQ(cues.segments[1].text, "And here comes the second one.");
    EXPECT_DOUBLE_EQ(cues.segments[1].start, 9.0);
    EXPECT_DOUBLE_EQ(cues.segments[1].end, 12.5);
    EXPECT_DOUBLE_EQ(cues.segments[2].start, 14.5);
    EXPECT_DOUBLE_EQ(cues.segments[2].end, 16.0);
    test_support::expect_readable_cues(t, cues);

    // A word too short to read stays up for the minimum time: up to the next cue, and earlier
    // when that is too close.
    Transcript quick;
    quick.segments = {timed("Yes.", 1.0, 0.2, 0.0, std::string("Speaker 1")),
                      timed("No!", 1.5, 0.2, 0.0, std::string("Speaker 2"))};
    const Transcript quick_cues = readable_transcript(quick);
    ASSERT_EQ(quick_cues.segments.size(), 2u);
    EXPECT_NEAR(quick_cues.segments[0].start, 1.5 - 5.0 / 6.0, 1e-9);
    EXPECT_DOUBLE_EQ(quick_cues.segments[0].end, 1.5);
    EXPECT_DOUBLE_EQ(quick_cues.segments[1].start, 1.5);
    EXPECT_NEAR(quick_cues.segments[1].end, 1.5 + 5.0 / 6.0, 1e-9);
}

// Whether `word` ends a sentence, as a reader sees it.
bool closes_sentence(const std::string& word) {
    const std::string bare = text::trim(word);
    return !bare.empty() && std::string(".!?").find(bare.back()) != std::string::npos;
}

// A two-voice dialogue of short sentences, as a recogniser with speaker labels leaves it: each
// turn is one segment with two or three sentences, the turns follow closely. The last turn
// starts with answers too short for a cue of their own.
Transcript two_voice_dialogue() {
    const char* turns[][2] = {
        {"Speaker 1", "Did you see the game last night? It was close. I almost missed the end."},
        {"Speaker 2", "Yes, I did. The last goal was great. We should go next time."},
        {"Speaker 1", "Sure, why not. Tickets sell out fast, though. Can you check on Monday?"},
        {"Speaker 2", "I will, yes. Send me the dates. Bring your brother too."},
        {"Speaker 1", "Yes. Right. He would love that, and so would his kids on a Saturday."},
    };
    Transcript t;
    double at = 0.0;
    for (const auto& turn : turns) {
        t.segments.push_back(timed(turn[1], at, 0.28, 0.07, std::string(turn[0])));
        at = t.segments.back().end + 0.3;
    }
    return t;
}

// No cue of a dialogue holds words of two speakers, nor the end of one sentence and the start of
// the next, unless those are whole sentences too short for a cue of their own (all but one of
// them); the options change the cues but never that.
TEST(ReadableSubtitles, CuesKeepToSentencesAndSpeakers) {
    const Transcript source = two_voice_dialogue();
    // Every word of the source in order, with its speaker and timing.
    struct SaidWord {
        std::string speaker;
        Word word;
        bool closes = false;
    };
    std::vector<SaidWord> said;
    for (const Segment& segment : source.segments) {
        for (const Word& word : *segment.words) {
            said.push_back({*segment.speaker, word, closes_sentence(word.word)});
        }
    }
    // Whether the sentence said[first..last] is shorter on screen than `shortest`: the time from
    // its first word to the next words.
    const auto too_short = [&](std::size_t first, std::size_t last, double shortest) {
        const double until = last + 1 < said.size() ? said[last + 1].word.start : 1e9;
        return until - said[first].word.start < shortest;
    };
    struct Options {
        std::size_t line_chars;
        std::size_t lines;
        double shortest;
        double longest;
        bool labels;
    };
    // Narrow lines are tried without labels: "Speaker 1: " alone takes 11 characters.
    const Options sweep[] = {
        {42, 2, 5.0 / 6.0, 7.0, true}, {42, 2, 5.0 / 6.0, 7.0, false}, {32, 1, 0.5, 3.0, true},
        {20, 1, 0.5, 3.0, false},      {32, 2, 1.0, 5.0, true},        {60, 3, 0.8, 10.0, true},
        {12, 2, 0.3, 2.0, false},      {80, 2, 0.5, 12.0, true},       {120, 4, 2.0, 30.0, true}};
    for (const Options& option : sweep) {
        ReadableSettings settings;
        settings.max_line_chars = option.line_chars;
        settings.max_lines = option.lines;
        settings.min_cue_seconds = option.shortest;
        settings.max_cue_seconds = option.longest;
        settings.speaker_labels = option.labels;
        SCOPED_TRACE(testing::Message()
                     << option.line_chars << " chars, " << option.lines << " lines, "
                     << option.shortest << "-" << option.longest << " s, labels " << option.labels);
        const Transcript cues = readable_transcript(source, settings);
        test_support::expect_readable_cues(source, cues, settings);
        std::size_t next = 0;
        for (const Segment& cue : cues.segments) {
            const std::size_t first = next;
            next += text::split_whitespace(cue.text).size();
            ASSERT_LE(next, said.size());
            std::size_t long_sentences = 0;
            std::size_t sentence_start = first;
            bool crosses = false;
            for (std::size_t k = first; k < next; ++k) {
                EXPECT_EQ(*cue.speaker, said[k].speaker) << cue.text;
                if (said[k].closes || k + 1 == next) {
                    crosses = crosses || k + 1 < next;
                    if (!too_short(sentence_start, k, option.shortest)) {
                        ++long_sentences;
                    }
                    sentence_start = k + 1;
                }
            }
            if (crosses) {
                EXPECT_TRUE(first == 0 || said[first - 1].closes)
                    << "starts mid-sentence: " << cue.text;
                EXPECT_TRUE(said[next - 1].closes) << "ends mid-sentence: " << cue.text;
                EXPECT_LE(long_sentences, 1u) << "joins sentences that stand alone: " << cue.text;
            }
        }
        EXPECT_EQ(next, said.size());
    }
}

// The cues of real-looking transcripts, pinned byte for byte (first as the cutter made them before
// its search became linear in the number of words, then again once cues kept to sentences): talks
// with and without word timings and speakers, German with numbers, Chinese without blanks, long
// recognised segments, one long pasted segment, with the default limits and with others. Each also
// keeps every limit (checked where blanks tell the words apart).
TEST(ReadableSubtitles, CutsRealLookingTranscriptsAsPinned) {
    const auto folder =
        std::filesystem::path(CLIPWISE_TEST_SOURCE_DIR) / "tests" / "fixtures" / "readable";
    for (const auto& example : test_support::readable_cases()) {
        SCOPED_TRACE(example.name);
        const Transcript cues = readable_transcript(example.transcript, example.settings);
        const auto pinned = json::read_text_file(folder / (example.name + ".srt"));
        ASSERT_TRUE(pinned) << "no pinned cues";
        EXPECT_EQ(export_srt(cues), *pinned);
        if (example.blank_separated) {
            test_support::expect_readable_cues(example.transcript, cues, example.settings);
        }
    }
}

// A pasted text of many thousand words in one segment keeps every limit as a short one does.
TEST(ReadableSubtitles, AVeryLongSegmentKeepsEveryLimit) {
    const Transcript source = test_support::one_long_segment(20000);
    const Transcript cues = readable_transcript(source);
    EXPECT_GT(cues.segments.size(), 20000u / 20);
    test_support::expect_readable_cues(source, cues);
}

TEST(ReadableSubtitles, FfmpegReadsTheSameCues) {
    const Transcript source = untimed_talk();
    const Transcript cues = readable_transcript(source);
    test_support::TempDir dir;
    write_file_atomic(dir.path() / "readable.srt", export_srt_readable(source));
    write_file_atomic(dir.path() / "readable.vtt", export_vtt_readable(source));
    const auto srt = test_support::read_cues_with_ffprobe(dir.path() / "readable.srt");
    const auto vtt = test_support::read_cues_with_ffprobe(dir.path() / "readable.vtt");
    ASSERT_EQ(srt.size(), cues.segments.size());
    ASSERT_EQ(vtt.size(), cues.segments.size());
    for (std::size_t k = 0; k < cues.segments.size(); ++k) {
        const Segment& cue = cues.segments[k];
        const std::string speaker = cue.has_speaker() ? *cue.speaker : "";
        EXPECT_EQ(srt[k].text, (speaker.empty() ? "" : speaker + ": ") + cue.text);
        EXPECT_EQ(vtt[k].text, (speaker.empty() ? "" : "<v " + speaker + ">") + cue.text);
        // Milliseconds as written (rounded; 999 at most within a second).
        for (const auto& read : {srt[k], vtt[k]}) {
            EXPECT_NEAR(read.start_ms, cue.start * 1000.0, 1.0) << k;
            EXPECT_NEAR(read.end_ms, cue.end * 1000.0, 1.0) << k;
        }
    }
}

}  // namespace
}  // namespace clipwise::content
