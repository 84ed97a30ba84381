#include "core/speech/diarization.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/speech/diarization_child.h"

namespace clipwise::speech {
namespace {

// Segments of one second each, separated by the given pauses.
std::vector<Segment> segments_with_pauses(const std::vector<double>& pauses) {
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
    diarize("/nonexistent.wav", segments, 2, "fast");
    EXPECT_EQ(labels(segments), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
}

struct MappingCase {
    const char* name;
    double start;
    double end;
    std::vector<SpeakerTurn> turns;
    std::optional<std::string> expected;
};

TEST(TurnMapping, LargestOverlapThenNearestMidpoint) {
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
