#include "core/speech/speech_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipwise::speech {
namespace {

std::vector<SpeechChunk> gate(const std::vector<float>& scores, const VadOptions& options) {
    SpeechGate gate(options);
    std::vector<SpeechChunk> found;
    for (const float score : scores) {
        if (auto ended = gate.push(score)) {
            found.push_back(*ended);
        }
    }
    if (auto open = gate.finish()) {
        found.push_back(*open);
    }
    return found;
}

std::vector<float> repeated(float score, int count) {
    return std::vector<float>(static_cast<std::size_t>(count), score);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Windows of 512 samples: window k ends at sample 512 * (k + 1). A stretch starts 1,152 samples
// (two scored windows) before the end of the window that confirmed it.
TEST(SpeechGate, TurnsScoresIntoStretches) {
    VadOptions base;
    base.threshold = 0.5f;
    base.min_silence_duration_ms = 64;  // 1,024 samples: two windows
    base.min_speech_duration_ms = 0;
    VadOptions min_speech = base;
    min_speech.min_speech_duration_ms = 64;
    VadOptions short_hold = base;
    short_hold.max_speech_duration_s = 1.0;  // 16,000 samples

    struct Case {
        std::string name;
        std::vector<float> scores;
        VadOptions options;
        std::vector<SpeechChunk> expected;
    };
    const std::vector<Case> cases = {
        {"a stretch ends where its silence began",
         {0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         base,
         {{1408, 3584}}},
        {"one window above the threshold is not speech", {0.1f, 0.9f, 0.1f, 0.1f}, base, {}},
        {"scores between the two thresholds keep speech going",
         {0.9f, 0.9f, 0.4f, 0.4f, 0.4f, 0.4f, 0.9f, 0.1f, 0.1f, 0.1f},
         base,
         {{0, 4096}}},
        {"speech open at the end is closed at the last window",
         {0.1f, 0.9f, 0.9f, 0.9f},
         base,
         {{384, 2048}}},
        {"speech shorter than the minimum is dropped",
         {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         min_speech,
         {}},
        // Past 16,000 samples only scores above 0.75 hold the stretch: the dip to 0.7 ends it
        // after a tenth of a second, and the speech after the dip starts a new one.
        {"a stretch held too long closes at its next short dip",
         joined({repeated(0.9f, 2), repeated(0.8f, 40), repeated(0.7f, 6), repeated(0.8f, 4)}),
         short_hold,
         {{0, 22464}, {23936, 26624}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate(c.scores, c.options), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace clipwise::speech
