#include "core/speech/diarization.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/text.h"
#include "core/speech/diarization_child.h"

namespace clipwise::speech {
namespace {

// Segments of one second each, separated by the given pauses.
std::vector<Segment> segments_with_pauses(const std::vector<double>& pauses) {
    // Pauses of 0.2 and 0.5 give segments at 0 to 1, 1.2 to 2.2 and 2.7 to 3.7, one more segment
    // than there are pauses. A negative pause makes neighbours overlap: with -0.5 the second
    // starts at 0.5, before the first ends.
    std::vector<Segment> segments;
    double position = 0.0;
    segments.push_back({position, position + 1.0, "first", std::nullopt});
    for (double pause : pauses) {
        position += 1.0 + pause;
        segments.push_back({position, position + 1.0, "next", std::nullopt});
    }
    return segments;
}

std::vector<std::string> labels(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& segment : segments) {
        // Gives an unlabelled segment a text of its own, so it cannot pass for any speaker.
        out.push_back(segment.speaker.value_or("(none)"));
    }
    return out;
}

struct BasicCase {
    const char* name;
    std::vector<double> pauses;
    int max_speakers;
    std::vector<int> expected;  // speaker numbers as shown ("Speaker N")
};

// Long pauses change the speaker. If that yields fewer turns than speakers, shorter pauses are
// promoted, longest first, until the counts match: 0.5 s can be promoted, 0.44 s cannot. With
// {0.5, 0.9, 0.7} and three speakers, 0.9 and 0.7 become breaks and 0.5 does not, giving 1, 1, 2,
// 3.
TEST(BasicDiarization, LabelsFollowThePauses) {
    const std::vector<BasicCase> cases{
        {"a 0.5 s pause is promoted", {0.2, 0.5, 0.3}, 2, {1, 1, 2, 2}},
        {"no pause reaches 0.45 s", {0.2, 0.44, 0.3}, 2, {1, 1, 1, 1}},
        {"two long pauses, three speakers", {1.5, 0.2, 1.3}, 3, {1, 2, 2, 3}},
        {"long pauses alternate two speakers", {1.5, 1.2, 2.0}, 2, {1, 2, 1, 2}},
        {"one speaker ignores every pause", {3.0, 2.0}, 1, {1, 1, 1}},
        {"a bound below one means one speaker", {3.0}, 0, {1, 1}},
        {"equal pauses: the earlier is promoted", {0.5, 0.5}, 2, {1, 2, 2}},
        {"promotion stops once enough turns exist", {1.5, 0.6, 0.5}, 3, {1, 2, 3, 3}},
        {"promotion walks from the longest pause", {0.5, 0.9, 0.7}, 3, {1, 1, 2, 3}},
        {"the index wraps past the last speaker", {1.3, 1.3, 1.3, 1.3}, 3, {1, 2, 3, 1, 2}},
        {"overlapping segments count as no pause", {-0.5, 0.5}, 2, {1, 1, 2}},
    };
    for (const auto& test : cases) {
        // Built anew for each case because assign_speakers writes the labels into the segments.
        auto segments = segments_with_pauses(test.pauses);
        assign_speakers(segments, test.max_speakers);
        std::vector<std::string> expected;
        for (int speaker : test.expected) {
            expected.push_back("Speaker " + std::to_string(speaker));
        }
        EXPECT_EQ(labels(segments), expected) << test.name;
    }
}

TEST(BasicDiarization, EmptyInputAndTheModeSwitch) {
    std::vector<Segment> none;
    assign_speakers(none, 2);
    EXPECT_TRUE(none.empty());

    // Any mode other than "advanced" is basic detection and needs no audio.
    auto segments = segments_with_pauses({2.0});
    // No file exists at this path, so the labels can only come from the 2-second pause.
    diarize("/nonexistent.wav", segments, 2, "fast");
    EXPECT_EQ(labels(segments), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
}

struct MappingCase {
    const char* name;
    double start;
    double end;
    // Turns number speakers from zero and labels from one, so index 2 is expected as "Speaker 3".
    std::vector<SpeakerTurn> turns;
    std::optional<std::string> expected;
};

TEST(TurnMapping, LargestOverlapThenNearestMidpoint) {
    // In the gap case the segment's midpoint is 5.5 and the turns' are 2 and 8; the distances 3.5
    // and 2.5 pick the second, though both turns are one second away at their edges. In the tie,
    // 4.5 lies 2 from both 2.5 and 6.5, so the earlier turn wins.
    const std::vector<MappingCase> cases{
        {"largest overlap wins", 1.0, 4.0, {{0.0, 2.0, 0}, {2.0, 6.0, 1}}, "Speaker 2"},
        {"equal overlaps: the earlier turn", 1.0, 3.0, {{0.0, 2.0, 0}, {2.0, 4.0, 1}}, "Speaker 1"},
        {"turns are taken in start order", 1.0, 3.0, {{2.0, 4.0, 1}, {0.0, 2.0, 0}}, "Speaker 1"},
        {"a gap takes the nearer midpoint", 5.0, 6.0, {{0.0, 4.0, 0}, {7.0, 9.0, 1}}, "Speaker 2"},
        {"equally near midpoints: the earlier turn",
         4.0,
         5.0,
         {{2.0, 3.0, 2}, {6.0, 7.0, 0}},
         "Speaker 3"},
        {"touching is no overlap", 4.0, 5.0, {{0.0, 4.0, 0}, {5.5, 6.5, 1}}, "Speaker 2"},
        {"no turns: unlabelled", 1.0, 2.0, {}, std::nullopt},
    };
    for (const auto& test : cases) {
        std::vector<Segment> segments{{test.start, test.end, "text", std::nullopt}};
        map_turns_to_segments(segments, test.turns);
        EXPECT_EQ(segments[0].speaker, test.expected) << test.name;
    }
}

// A segment whose words belong to two speakers' turns is split where the speaker changes.
TEST(MapTurnsToWords, SplitsASegmentAtEachSpeakerChange) {
    // Speaker 0 until 2.0 s, speaker 1 from 2.3 s to 4.0 s, speaker 0 again from 4.0 s.
    const std::vector<SpeakerTurn> turns{{0.0, 2.0, 0}, {2.3, 4.0, 1}, {4.0, 6.0, 0}};
    auto words = [](std::vector<std::pair<double, std::string>> timed) {
        std::vector<Word> out;
        for (const auto& [start, word] : timed) {
            out.push_back({word, start, start + 0.4});
        }
        return out;
    };
    struct Case {
        const char* name;
        Segment segment;
        // Each expected piece: speaker, text, start, end.
        std::vector<std::tuple<std::string, std::string, double, double>> expected;
    };
    const std::vector<Case> cases{
        {"all words in one turn",
         {0.1, 1.5, "Hello there", std::nullopt, words({{0.1, "Hello"}, {0.9, " there"}})},
         {{"Speaker 1", "Hello there", 0.1, 1.5}}},
        {"a change inside the segment",
         {0.5, 3.4, " Hello? Hi, it is me.", std::nullopt,
          words({{0.5, " Hello?"}, {2.4, " Hi,"}, {2.8, " it"}, {3.0, " is"}, {3.0, " me."}})},
         {{"Speaker 1", "Hello?", 0.5, 0.9}, {"Speaker 2", "Hi, it is me.", 2.4, 3.4}}},
        {"back and forth: three pieces",
         {1.0, 4.9, "One two three", std::nullopt,
          words({{1.0, "One"}, {3.0, " two"}, {4.5, " three"}})},
         {{"Speaker 1", "One", 1.0, 1.4},
          {"Speaker 2", "two", 3.0, 3.4},
          {"Speaker 1", "three", 4.5, 4.9}}},
        {"a word reaching just into the next turn goes by its overlap",
         {1.2, 3.0, "so um yes", std::nullopt, words({{1.2, "so"}, {2.0, " um"}, {2.5, " yes"}})},
         // "um" (2.0-2.4) overlaps the second turn by 0.1 s, and no other turn.
         {{"Speaker 1", "so", 1.2, 1.6}, {"Speaker 2", "um yes", 2.0, 3.0}}},
        {"edited text no longer spelled by its words is not split",
         {0.5, 3.4, "Hello? Hi, it's me.", std::nullopt,
          words({{0.5, " Hello?"}, {2.4, " Hi,"}, {2.8, " it"}, {3.0, " is"}, {3.0, " me."}})},
         {{"Speaker 1", "Hello? Hi, it's me.", 0.5, 3.4}}},
        {"no word timings: the segment by overlap",
         {0.5, 3.4, "Hello? Hi, it is me.", std::nullopt, std::nullopt},
         {{"Speaker 1", "Hello? Hi, it is me.", 0.5, 3.4}}},
    };
    for (const auto& test : cases) {
        std::vector<Segment> segments{{9.0, 9.5, "before"}, test.segment};
        map_turns_to_segments(segments, turns);
        ASSERT_EQ(segments.size(), test.expected.size() + 1) << test.name;
        EXPECT_EQ(segments[0].text, "before") << test.name;
        std::size_t word_count = 0;
        for (std::size_t i = 0; i < test.expected.size(); ++i) {
            const auto& [speaker, text, start, end] = test.expected[i];
            const auto& piece = segments[i + 1];
            EXPECT_EQ(piece.speaker, speaker) << test.name << " piece " << i;
            EXPECT_EQ(text::trim(piece.text), text) << test.name << " piece " << i;
            EXPECT_DOUBLE_EQ(piece.start, start) << test.name << " piece " << i;
            EXPECT_DOUBLE_EQ(piece.end, end) << test.name << " piece " << i;
            word_count += piece.words ? piece.words->size() : 0;
        }
        // The words are shared out, none lost or repeated.
        EXPECT_EQ(word_count, test.segment.words ? test.segment.words->size() : 0) << test.name;
    }
}

// A pause word between two speakers: the rule applies to words that overlap no turn at all.
TEST(MapTurnsToWords, AWordOverlappingNoTurnJoinsItsNeighbour) {
    const std::vector<SpeakerTurn> turns{{0.0, 1.0, 0}, {3.0, 4.0, 1}};
    std::vector<Segment> segments{
        {0.2, 3.8, "a b c", std::nullopt,
         std::vector<Word>{{"a", 0.2, 0.6}, {" b", 1.9, 2.1}, {" c", 3.2, 3.8}}}};
    map_turns_to_segments(segments, turns);
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_EQ(segments[0].text, "a b");
    EXPECT_EQ(segments[1].text, "c");
    EXPECT_EQ(segments[1].speaker, "Speaker 2");
}

TEST(ChildMessage, RoundTripsAndRejectsAnythingIncomplete) {
    ChildResult success{true, {{0.03, 3.2, 0}, {4.38, 7.84, 1}}, {}, "", ""};
    const auto decoded = decode_child_result(encode_child_result(success));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->ok);
    EXPECT_EQ(decoded->turns, success.turns);
    EXPECT_TRUE(decoded->voices.empty());

    // Voices travel with their values as the library gave them.
    ChildResult voiced = success;
    voiced.voices = {{1, {0.6F, -0.8F, 0.1F}, 3.25}};
    const auto with_voices = decode_child_result(encode_child_result(voiced));
    ASSERT_TRUE(with_voices);
    ASSERT_EQ(with_voices->voices.size(), 1U);
    EXPECT_EQ(with_voices->voices[0].speaker, 1);
    EXPECT_EQ(with_voices->voices[0].embedding, voiced.voices[0].embedding);
    EXPECT_EQ(with_voices->voices[0].seconds, 3.25);

    ChildResult failure{false, {}, {}, "ValueError: bad", "steps\nValueError: bad"};
    const auto failed = decode_child_result(encode_child_result(failure));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->error, failure.error);
    EXPECT_EQ(failed->traceback, failure.traceback);

    const std::string whole = encode_child_result(success);
    for (const std::string& bad :
         {std::string(), whole.substr(0, whole.size() - 1), std::string("{\"turns\":[]}"),
          std::string("{\"ok\":true}"), std::string("{\"ok\":true,\"turns\":[{\"start\":1}]}"),
          std::string("{\"ok\":\"yes\",\"turns\":[]}"),
          std::string("{\"ok\":true,\"turns\":[],\"voices\":[{\"speaker\":0}]}"),
          std::string("{\"ok\":true,\"turns\":[],\"voices\":[{\"speaker\":0,"
                      "\"embedding\":[\"x\"]}]}")}) {
        EXPECT_FALSE(decode_child_result(bad)) << bad;
    }
}

}  // namespace
}  // namespace clipwise::speech
