/*
 * Checks the transcript model: its exact JSON form, the plain and time-stamped renderings, and how
 * forgiving it is when reading. Most tests start from one sample and compare its output with
 * literal text, or write it, read it back and write it again. Rounding and trimming happen on the
 * way out, so a transcript read back can differ from the one in memory while both write the same
 * text. Within a JSON object odd values are replaced or skipped; text that holds no object is
 * refused.
 */
#include "core/base/transcript.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/clock.h"

namespace clipwise {
namespace {

// The values are chosen for their edge cases. 2.0004 rounds to 2.0, while 2.0625 and 3725.1875 are
// exact ties that go to the even digit, 2.062 and 3725.188. The speaker is once named, once empty
// and once absent, and one text is blank. A fixed creation time keeps the output repeatable.
Transcript sample() {
    Transcript t;
    t.meta.source = "/media/Grüße.mp4";
    t.meta.language = "German";
    t.meta.duration = 5.0;
    t.meta.model = "small (cpu, int8)";
    t.meta.quality = "Balanced";
    t.meta.diarization = true;
    t.meta.created = "2026-07-23T12:15:00";
    t.segments = {
        {0.0, 2.0004, "  Hallo Welt  ", std::string("Speaker 1")},
        {2.0625, 4.5, "你好 \"quoted\"", std::string("")},
        {4.5, 3725.1875, "   ", std::nullopt},
    };
    return t;
}

// Order of keys, indent and number form are all part of the check. Whole numbers keep their ".0",
// texts are trimmed, and "speaker" is left out when it is empty as well as when it is absent. The
// segment with a blank text is still written.
TEST(Transcript, JsonFormIsExact) {
    EXPECT_EQ(sample().to_json(),
              "{\n"
              "  \"meta\": {\n"
              "    \"source\": \"/media/Grüße.mp4\",\n"
              "    \"source_type\": \"file\",\n"
              "    \"language\": \"German\",\n"
              "    \"duration\": 5.0,\n"
              "    \"model\": \"small (cpu, int8)\",\n"
              "    \"quality\": \"Balanced\",\n"
              "    \"diarization\": true,\n"
              "    \"title\": \"\",\n"
              "    \"created\": \"2026-07-23T12:15:00\"\n"
              "  },\n"
              "  \"segments\": [\n"
              "    {\n"
              "      \"start\": 0.0,\n"
              "      \"end\": 2.0,\n"
              "      \"text\": \"Hallo Welt\",\n"
              "      \"speaker\": \"Speaker 1\"\n"
              "    },\n"
              "    {\n"
              "      \"start\": 2.062,\n"
              "      \"end\": 4.5,\n"
              "      \"text\": \"你好 \\\"quoted\\\"\"\n"
              "    },\n"
              "    {\n"
              "      \"start\": 4.5,\n"
              "      \"end\": 3725.188,\n"
              "      \"text\": \"\"\n"
              "    }\n"
              "  ]\n"
              "}");
    Transcript empty;
    // Set by hand, so that the expected text can be given in full.
    empty.meta.created = "x";
    EXPECT_EQ(json::dump(empty.to_dict(), -1),
              R"({"meta":{"source":"","source_type":"file","language":"","duration":0.0,)"
              R"("model":"","quality":"","diarization":false,"title":"","created":"x"},)"
              R"("segments":[]})");
}

TEST(Transcript, LabelsAndRenderings) {
    const Transcript t = sample();
    EXPECT_EQ(t.segments[0].label(), "[00:00:00 - 00:00:02] Speaker 1: Hallo Welt");
    EXPECT_EQ(t.segments[1].label(), "[00:00:02 - 00:00:04] 你好 \"quoted\"");
    // Times in labels are cut to whole seconds, so 3725.1875 shows as 01:02:05. A blank text
    // leaves the space after the bracket in place.
    EXPECT_EQ(t.segments[2].label(), "[00:00:04 - 01:02:05] ");
    EXPECT_EQ((Segment{5.0, 9.4, "text", std::nullopt}.label()), "[00:00:05 - 00:00:09] text");
    // Writing out trims; the stored text is kept as produced.
    EXPECT_EQ(t.segments[0].text, "  Hallo Welt  ");

    // The plain text leaves out the blank third segment, while the time-stamped text keeps a line
    // for it.
    EXPECT_EQ(t.full_text(), "Hallo Welt\n你好 \"quoted\"");
    EXPECT_EQ(t.timestamped_text(),
              "[00:00:00 - 00:00:02] Speaker 1: Hallo Welt\n"
              "[00:00:02 - 00:00:04] 你好 \"quoted\"\n"
              "[00:00:04 - 01:02:05] ");
    // Only white space separates words: Hallo, Welt, 你好 and "quoted" make 4, and the blank segment
    // adds none.
    EXPECT_EQ(t.word_count(), 4u);
    EXPECT_TRUE(t.has_speakers());

    Transcript unlabelled = t;
    // This was the only segment with a named speaker. The others hold an empty label and none at
    // all, and neither counts.
    unlabelled.segments[0].speaker = "";
    EXPECT_FALSE(unlabelled.has_speakers());
    EXPECT_EQ(Transcript{}.full_text(), "");
    EXPECT_EQ(Transcript{}.timestamped_text(), "");
}

// The first segment has three words between four kinds of white space, the empty one adds none and
// the last adds one: 3 + 0 + 1 = 4.
TEST(Transcript, WordCountSplitsOnUnicodeWhiteSpace) {
    Transcript t;
    t.segments = {
        {0, 1, "\u00A0one\u3000two\tthree \u2028", {}}, {1, 2, "", {}}, {2, 3, " four ", {}}};
    EXPECT_EQ(t.word_count(), 4u);
}

TEST(Transcript, DurationFallsBackToLastSegmentEnd) {
    Transcript t;
    // With neither a media duration nor segments the result is 0. A duration left at its default
    // of 0 counts as unknown, which is why the end of the last segment is used next.
    EXPECT_EQ(t.duration(), 0.0);
    t.segments = {{0, 7.5, "a", {}}, {7.5, 9.25, "b", {}}};
    EXPECT_EQ(t.duration(), 9.25);
    t.meta.duration = 4.0;  // a known media duration wins even when segments run later
    EXPECT_EQ(t.duration(), 4.0);
}

TEST(Transcript, RoundTripRoundsTimesAndTrimsTexts) {
    const Transcript original = sample();
    const Transcript back = Transcript::from_json(original.to_json());
    // The comparison goes through the written form.
    EXPECT_EQ(json::dump(back.meta.to_dict()), json::dump(original.meta.to_dict()));
    ASSERT_EQ(back.segments.size(), 3u);
    EXPECT_EQ(back.segments[0].end, 2.0);
    EXPECT_EQ(back.segments[0].text, "Hallo Welt");
    EXPECT_EQ(back.segments[0].speaker, std::optional<std::string>("Speaker 1"));
    EXPECT_EQ(back.segments[1].start, 2.062);
    EXPECT_FALSE(back.segments[1].speaker.has_value());  // an empty label is not written
    EXPECT_EQ(back.segments[2].end, 3725.188);
    // Rounding is stable: 2.062 and 3725.188 are written again as they are, so repeated saving
    // does not make the times drift.
    EXPECT_EQ(back.to_json(), original.to_json());
}

TEST(Transcript, MetaReadingIsTolerant) {
    // Taken before reading, so that the stamp can be compared with it below. Both are fixed-width
    // texts running from year to second, so comparing them as strings compares the times.
    const auto before = clock::local_timestamp();
    const auto meta = TranscriptMeta::from_dict(json::Json::parse(
        R"({"source": "https://example.invalid/v", "unknown": 1, "duration": 12,
            "diarization": "yes", "language": null, "source_type": "youtube"})"));
    EXPECT_EQ(meta.source, "https://example.invalid/v");
    EXPECT_EQ(meta.source_type, "youtube");
    // A whole number is accepted where a fraction is stored.
    EXPECT_EQ(meta.duration, 12.0);
    EXPECT_FALSE(meta.diarization);  // wrong type: default
    EXPECT_EQ(meta.language, "");
    // No "created": stamped with the time of reading.
    EXPECT_TRUE(
        std::regex_match(meta.created, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
    EXPECT_GE(meta.created, before);
    EXPECT_FALSE(meta.to_dict().contains("unknown"));
}

TEST(Transcript, ReadingSegmentsIsTolerant) {
    const auto t = Transcript::from_json(
        "\xEF\xBB\xBF"
        R"({"segments": [{"start": "1.5", "end": 3, "text": 42, "speaker": "A"},
                         "not an object", {"end": "abc"}, {"text": "x", "speaker": null}]})");
    // Four elements give three segments: the string is skipped, while objects are kept even when
    // they hold no usable field. Numbers given as text are read ("1.5"), a number given as text
    // content becomes "42", and "abc" as a time becomes 0.
    ASSERT_EQ(t.segments.size(), 3u);
    EXPECT_EQ(t.segments[0].start, 1.5);
    EXPECT_EQ(t.segments[0].end, 3.0);
    EXPECT_EQ(t.segments[0].text, "42");
    EXPECT_EQ(t.segments[1].start, 0.0);
    EXPECT_EQ(t.segments[1].end, 0.0);
    EXPECT_EQ(t.segments[1].text, "");
    EXPECT_FALSE(t.segments[2].speaker.has_value());
    EXPECT_EQ(t.meta.source_type, "file");  // missing meta: a fresh one

    // Text naming no finite time counts as 0, so that the file saved again reads the same.
    for (const char* time : {"nan", "-nan", "inf", "-infinity", "1e999"}) {
        SCOPED_TRACE(time);
        // The time is passed as a JSON string, since JSON has no literals for NaN or infinity.
        // "1e999" looks like an ordinary number but is too large for a double.
        const auto odd = Transcript::from_json(R"({"segments": [{"start": ")" + std::string(time) +
                                               R"(", "text": "x"}]})");
        EXPECT_EQ(odd.segments.at(0).start, 0.0);
        EXPECT_EQ(Transcript::from_json(odd.to_json()).to_json(), odd.to_json());
    }

    // A "segments" value of the wrong type counts as an empty list.
    EXPECT_TRUE(Transcript::from_json(R"({"meta": {}, "segments": {}})").segments.empty());
    // from_dict() accepts a top level that is no object and returns an empty transcript, whereas
    // from_json() throws for text such as "[1, 2]".
    EXPECT_TRUE(Transcript::from_dict(json::Json::array()).segments.empty());
}

TEST(Transcript, WordTimingsAreOptionalAndRoundTrip) {
    Transcript t = sample();
    // The blank before a word is kept, unlike the blanks around a segment's text. Word times are
    // rounded like segment times: 0.8004 to 0.8 and 1.0625 to 1.062.
    t.segments[0].words = std::vector<Word>{{" Hallo", 0.0, 0.8004}, {" Welt", 1.0625, 2.0}};
    t.segments[1].words = std::vector<Word>{};  // recognised, but no word could be placed
    const std::string written = t.to_json();
    EXPECT_NE(written.find("\"speaker\": \"Speaker 1\",\n"
                           "      \"words\": [\n"
                           "        {\n"
                           "          \"word\": \" Hallo\",\n"
                           "          \"start\": 0.0,\n"
                           "          \"end\": 0.8\n"
                           "        },\n"),
              std::string::npos)
        << written;
    // An empty list is written out, because it means something other than no list. The reading
    // below has to keep the two apart: segment 1 has an empty list, segment 2 has none.
    EXPECT_NE(written.find("\"words\": []"), std::string::npos);

    const Transcript back = Transcript::from_json(written);
    ASSERT_TRUE(back.segments[0].words.has_value());
    EXPECT_EQ(*back.segments[0].words,
              (std::vector<Word>{{" Hallo", 0.0, 0.8}, {" Welt", 1.062, 2.0}}));
    EXPECT_EQ(back.segments[1].words, std::optional<std::vector<Word>>(std::vector<Word>{}));
    EXPECT_FALSE(back.segments[2].words.has_value());
    EXPECT_EQ(back.to_json(), written);

    // Without words the form is the one written before word timings existed.
    EXPECT_EQ(t.to_json(2, false), sample().to_json());

    // Tolerant reading: a "words" value that is no list counts as absent; odd elements are
    // skipped or read as far as they go.
    const auto odd = Transcript::from_json(
        R"({"segments": [{"text": "a", "words": "none"},
                         {"text": "b", "words": [1, {"word": "b", "start": "0.5"}]}]})");
    EXPECT_FALSE(odd.segments[0].words.has_value());
    // The element 1 is no object and is skipped. The second one has its start read from text, and
    // its missing end becomes 0.
    EXPECT_EQ(odd.segments[1].words,
              std::optional<std::vector<Word>>(std::vector<Word>{{"b", 0.5, 0.0}}));
}

// Covers text that does not parse as well as valid JSON whose top level is an array or a string.
// Both give the same error type, so a caller has one exception to handle.
TEST(Transcript, FromJsonRejectsTextThatIsNoTranscript) {
    for (const char* text : {"", "{\"meta\": ", "[1, 2]", "\"text\"", "nul"}) {
        EXPECT_THROW(Transcript::from_json(text), TranscriptFormatError) << text;
    }
}

}  // namespace
}  // namespace clipwise
