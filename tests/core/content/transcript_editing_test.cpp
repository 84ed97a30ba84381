// Reading the editable transcript text back into segments, and keeping the recogniser's exact
// times for lines whose shown times the user left alone.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/transcript.h"
#include "core/content/transcript_editing.h"

namespace {

using clipwise::Segment;
using clipwise::Transcript;
using clipwise::content::keep_recognised_times;
using clipwise::content::parse_editor_text;

// One row of the parser table: the editor text, the segments it must give, and a name that labels
// failures.
struct LineCase {
    const char* name;
    std::string text;
    std::vector<Segment> expected;
};

// Leaves the word timings unset, as they are for a line that was typed.
Segment seg(double start, double end, std::string text,
            std::optional<std::string> speaker = std::nullopt) {
    return Segment{start, end, std::move(text), std::move(speaker)};
}

// A size mismatch returns from this helper before the loop can index past the end, but the calling
// test carries on. Word timings are not compared here, so tests that care about them check them
// separately.
void expect_segments(const std::vector<Segment>& actual, const std::vector<Segment>& expected,
                     const char* name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_DOUBLE_EQ(actual[i].start, expected[i].start) << name << " #" << i;
        EXPECT_DOUBLE_EQ(actual[i].end, expected[i].end) << name << " #" << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << name << " #" << i;
        EXPECT_EQ(actual[i].speaker, expected[i].speaker) << name << " #" << i;
    }
}

TEST(TranscriptEditing, ParsesEveryFormOfLine) {
    // Times are compared in seconds: 00:01:05 is 60 + 5 = 65, and the short form 1:05 gives the
    // same. No names are passed to the parser, so "Dana:" stays in the text while "Speaker 2:"
    // becomes the speaker. A line without a complete time range is joined to the segment before
    // it, or dropped if there is none.
    const std::vector<LineCase> cases = {
        {"speaker and hours",
         "[00:01:05 - 00:01:09] Speaker 2: Hello there",
         {seg(65, 69, "Hello there", "Speaker 2")}},
        {"minutes and seconds only", "[1:05 - 1:09] text", {seg(65, 69, "text")}},
        {"continuation joins with one space",
         "[00:00:01 - 00:00:02] first\n   and more  \n[00:00:02 - 00:00:03] second",
         {seg(1, 2, "first and more"), seg(2, 3, "second")}},
        {"continuation before the first segment is dropped",
         "stray words\n[00:00:01 - 00:00:02] kept",
         {seg(1, 2, "kept")}},
        {"a name with a colon stays text",
         "[00:00:01 - 00:00:02] Dana: hi",
         {seg(1, 2, "Dana: hi")}},
        {"letters as a time read as zero", "[ab:cd - 00:00:04] x", {seg(0, 4, "x")}},
        {"speaker without space before the digits",
         "[00:00:01 - 00:00:02] Speaker3:word",
         {seg(1, 2, "word", "Speaker3")}},
        {"blank lines, CRLF and trailing spaces",
         "\r\n[00:00:01 - 00:00:02] a  \r\n\r\n  \t\n[00:00:03 - 00:00:04] b\r\n",
         {seg(1, 2, "a"), seg(3, 4, "b")}},
        {"fractions typed with a comma", "[00:00:01,5 - 00:00:02.25] z", {seg(1.5, 2.25, "z")}},
        {"a line without its closing bracket is text",
         "[00:00:01 - 00:00:02] a\n[00:00:05 - 00:00:06 b",
         {seg(1, 2, "a [00:00:05 - 00:00:06 b")}},
        {"no-break space counts as white space",
         "[00:00:01 - 00:00:02]\u00A0Speaker 1:\u00A0t\u00A0",
         {seg(1, 2, "t", "Speaker 1")}},
        {"empty editor", "", {}},
    };
    for (const LineCase& c : cases) {
        expect_segments(parse_editor_text(c.text), c.expected, c.name);
    }
}

TEST(TranscriptEditing, RendersAndReadsBackTheSameSegments) {
    Transcript transcript;
    // Shown times are cut to whole seconds, not rounded: 3.9 is written as 00:00:03 and comes back
    // as 3. 3725 is 1 h 2 min 5 s, which covers the hours field.
    transcript.segments = {seg(0.4, 3.9, " Good morning. ", "Speaker 1"), seg(3.9, 7.2, "Vale."),
                           seg(3725.0, 3730.5, "An hour in.", "Speaker 12")};
    std::vector<std::size_t> lines;
    const auto parsed = parse_editor_text(transcript.timestamped_text(), &lines);
    expect_segments(parsed,
                    {seg(0, 3, "Good morning.", "Speaker 1"), seg(3, 7, "Vale."),
                     seg(3725, 3730, "An hour in.", "Speaker 12")},
                    "round trip");
    // Line indices count from zero, with one entry for each parsed segment.
    EXPECT_EQ(lines, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TranscriptEditing, UntouchedLinesKeepTheRecognisedTimes) {
    // Cut to whole seconds, these are shown as 0-2, 2-2, 3-5 and 7-9. Those pairs are what a
    // parsed line has to match to get its exact times back.
    std::vector<Segment> recognised = {seg(0.42, 2.87, "one"), seg(2.87, 2.99, " two "),
                                       seg(3.1, 5.6, "three"), seg(7.25, 9.75, "four")};
    for (auto& segment : recognised) {
        segment.words =
            std::vector<clipwise::Word>{{" " + segment.text, segment.start, segment.end}};
    }
    // Line 2 re-typed as 00:00:04 - 00:00:05, line 4 deleted, a new line typed at the end, and
    // the first line's text edited: its times are still the shown ones.
    std::vector<Segment> parsed = parse_editor_text(
        "[00:00:00 - 00:00:02] one, edited\n"
        "[00:00:02 - 00:00:02] two\n"
        "[00:00:04 - 00:00:05] three\n"
        "[00:00:09 - 00:00:10] typed\n");
    // Changes parsed in place. The third line now says 4-5 and the last 9-10; neither is a shown
    // pair of the recognised segments, so both keep the typed times.
    keep_recognised_times(parsed, recognised);
    expect_segments(parsed,
                    {seg(0.42, 2.87, "one, edited"), seg(2.87, 2.99, "two"), seg(4, 5, "three"),
                     seg(9, 10, "typed")},
                    "mended");
    // Only the line whose text and times are untouched keeps its word timings.
    EXPECT_FALSE(parsed[0].words.has_value());
    // The recognised text is " two " and the parsed one "two", so blanks at the ends do not count
    // as an edit.
    EXPECT_EQ(parsed[1].words, recognised[1].words);
    EXPECT_FALSE(parsed[2].words.has_value());
    EXPECT_FALSE(parsed[3].words.has_value());
}

TEST(TranscriptEditing, SegmentsWithTheSameShownTimesAreMatchedInOrder) {
    // Both a and b are shown as 1-1 and c as 1-2, so the shown times alone cannot tell a from b;
    // the order of the lines has to.
    const std::vector<Segment> recognised = {seg(1.1, 1.5, "a"), seg(1.5, 1.9, "b"),
                                             seg(1.9, 2.4, "c")};
    std::vector<Segment> parsed = parse_editor_text(
        "[00:00:01 - 00:00:01] a\n[00:00:01 - 00:00:01] b\n[00:00:01 - 00:00:02] c\n"
        "[00:00:01 - 00:00:01] pasted copy");
    // A recognised segment is used for one line at most. The pasted copy is the third line shown
    // as 1-1, finds a and b already taken, and keeps its whole seconds.
    keep_recognised_times(parsed, recognised);
    expect_segments(
        parsed,
        {seg(1.1, 1.5, "a"), seg(1.5, 1.9, "b"), seg(1.9, 2.4, "c"), seg(1, 1, "pasted copy")},
        "in order, each once");
}

// Renamed speakers are shown by name and read back as their identities, so a name never turns
// into text on the next parse; a name the project does not know stays text.
TEST(TranscriptEditing, SpeakerNamesRoundTripThroughTheEditor) {
    // One name is the beginning of the other, so a match on "Dana" alone would give the second
    // line to the wrong speaker.
    const clipwise::content::SpeakerNames names = {{"Speaker 1", "Dana"},
                                                   {"Speaker 2", "Dana Lee"}};
    Transcript t;
    // "Who: me?" looks like a label but is no known name, and Speaker 3 has no name and is shown
    // by its identity. Both must survive the round trip.
    t.segments = {seg(0, 2, "Hi.", "Speaker 1"), seg(2, 4, "Hello.", "Speaker 2"),
                  seg(4, 6, "Who: me?"), seg(6, 8, "Yes.", "Speaker 3")};
    const std::string text = clipwise::content::editor_text(t, names);
    EXPECT_EQ(text,
              "[00:00:00 - 00:00:02] Dana: Hi.\n"
              "[00:00:02 - 00:00:04] Dana Lee: Hello.\n"
              "[00:00:04 - 00:00:06] Who: me?\n"
              "[00:00:06 - 00:00:08] Speaker 3: Yes.");
    expect_segments(parse_editor_text(text, nullptr, names), t.segments, "with names");
    // Written again from what was read, the text is the same: nothing moved into the text.
    Transcript back;
    back.segments = parse_editor_text(text, nullptr, names);
    EXPECT_EQ(clipwise::content::editor_text(back, names), text);
    // Without the names, the named lines are plain text.
    EXPECT_EQ(parse_editor_text(text)[0].text, "Dana: Hi.");

    using clipwise::content::find_speaker_label;
    // The result holds the identity, while begin and end mark the shown name within the line, with
    // end one past its last character.
    const auto named = find_speaker_label("[00:00:02 - 00:00:04] Dana Lee: Hello.", names);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->identity, "Speaker 2");
    EXPECT_EQ(std::string("[00:00:02 - 00:00:04] Dana Lee: Hello.")
                  .substr(named->begin, named->end - named->begin),
              "Dana Lee");
    // A timed line without a known label gives an empty identity and an empty range at the start
    // of its text. The bracketed times take 21 characters and three blanks follow, hence 24.
    const auto unlabelled = find_speaker_label("[00:00:04 - 00:00:06]   Who: me?", names);
    ASSERT_TRUE(unlabelled.has_value());
    EXPECT_EQ(unlabelled->identity, "");
    EXPECT_EQ(unlabelled->begin, 24u);
    EXPECT_EQ(unlabelled->end, 24u);
    // No value at all means the line has no times, unlike the empty identity above.
    EXPECT_FALSE(find_speaker_label("a continuation line", names).has_value());
}

}  // namespace
