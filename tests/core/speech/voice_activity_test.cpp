#include "core/speech/voice_activity.h"

#include <gtest/gtest.h>

namespace clipwise::speech {
namespace {

// Windows of 100 samples at 1 kHz: one window is 0.1 s, so milliseconds read easily.
constexpr int kWindow = 100;
constexpr int kRate = 1000;

std::vector<float> pattern(const std::string& marks) {
    std::vector<float> probabilities;
    for (const char c : marks) {
        probabilities.push_back(c == 'S' ? 0.9f : c == '~' ? 0.4f : 0.05f);
    }
    return probabilities;
}

TEST(SpeechChunks, TurnProbabilitiesIntoPaddedChunks) {
    struct Case {
        const char* name;
        std::string marks;  // S speech, ~ between the two thresholds, . silence
        VadOptions options;
        std::vector<SpeechChunk> expected;
    };
    VadOptions base;
    base.min_silence_duration_ms = 300;
    base.speech_pad_ms = 0;
    VadOptions padded = base;
    padded.speech_pad_ms = 250;
    VadOptions min_speech = base;
    min_speech.min_speech_duration_ms = 250;
    VadOptions capped = base;
    capped.max_speech_duration_s = 0.5;

    const std::vector<Case> cases = {
        {"one chunk", "..SSS.....", base, {{200, 500}}},
        {"short pause is bridged", "SS..SS....", base, {{0, 600}}},
        {"long pause splits", "SS....SS....", base, {{0, 200}, {600, 800}}},
        {"between thresholds keeps speech going", "SS~~~~SS....", base, {{0, 800}}},
        {"speech to the end", "...SSS", base, {{300, 600}}},
        {"silence only", "......", base, {}},
        {"too short is dropped", "SS.....SSS.....", min_speech, {{700, 1000}}},
        // 400 samples of pause, less than two paddings: each chunk takes half.
        {"padding, overlap shared in the middle", ".SS....SS....", padded, {{0, 500}, {500, 1150}}},
        // No pause to cut at: the chunk ends where it grew too long, the next starts afresh.
        {"longest chunk is cut", "SSSSSSSSSS....", capped, {{0, 500}, {600, 1100}}},
    };
    for (const auto& c : cases) {
        const auto probabilities = pattern(c.marks);
        EXPECT_EQ(
            speech_chunks(probabilities, kWindow, probabilities.size() * kWindow, c.options, kRate),
            c.expected)
            << c.name;
    }
}

TEST(SpeechTimeline, JoinsChunksAndMapsTimesBack) {
    const SpeechTimeline timeline({{1000, 3000}, {5000, 6000}}, kRate);
    std::vector<float> audio(7000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = static_cast<float>(i);
    }
    const auto joined = timeline.gather(audio);
    ASSERT_EQ(joined.size(), 3000u);
    EXPECT_EQ(joined[0], 1000.0f);
    EXPECT_EQ(joined[1999], 2999.0f);
    EXPECT_EQ(joined[2000], 5000.0f);

    EXPECT_DOUBLE_EQ(timeline.original_time(0.0, false), 1.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(1.5, false), 2.5);
    // The border between the chunks: an end stays in the first, a start moves to the second.
    EXPECT_DOUBLE_EQ(timeline.original_time(2.0, true), 3.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(2.0, false), 5.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(2.5, true), 5.5);
    // Without chunks times pass through.
    EXPECT_DOUBLE_EQ(SpeechTimeline({}, kRate).original_time(4.2, true), 4.2);
}

}  // namespace
}  // namespace clipwise::speech
