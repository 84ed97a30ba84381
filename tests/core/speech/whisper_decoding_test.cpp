#include "core/speech/whisper_decoding.h"

#include <gtest/gtest.h>

namespace clipwise::speech {
namespace {

// Timestamp tokens start at 100 here; <|t|> is written T(t) with t in 0.02 s steps.
constexpr std::size_t kTs = 100;
constexpr std::size_t T(std::size_t step) {
    return kTs + step;
}

struct SplitCase {
    const char* name;
    std::vector<std::size_t> tokens;
    double offset;
    std::size_t content_frames;
    std::vector<std::pair<double, double>> pieces;
    std::size_t advance;
};

TEST(SplitWindowTokens, FollowsTheTimestampPairs) {
    const std::vector<SplitCase> cases = {
        // Two closed pieces, then text cut off by the window's end: re-decode from 2.4 s.
        {"cut-off tail",
         {T(0), 1, 2, T(50), T(60), 3, T(120), T(120), 4, 5},
         10.0,
         3000,
         {{10.0, 11.0}, {11.2, 12.4}},
         240},
        // A lone timestamp at the end: the text is complete, move to the window's end.
        {"complete", {T(0), 1, T(50), T(60), 2, T(90)}, 0.0, 3000, {{0.0, 1.0}, {1.2, 1.8}}, 3000},
        // No closing pair: one piece up to the last timestamp.
        {"single piece", {T(5), 1, 2, T(75)}, 30.0, 1500, {{30.0, 31.5}}, 1500},
        // No timestamps at all: the piece spans the audio in the window.
        {"no timestamps", {1, 2, 3}, 4.0, 800, {{4.0, 12.0}}, 800},
        // Times past the audio in a short last window are held inside it.
        {"past the audio", {T(0), 1, T(1400), T(1400)}, 60.0, 1000, {{60.0, 70.0}}, 2800},
        // A window that ends on <|0.00|><|0.00|> must still move on.
        {"no progress", {T(0), T(0)}, 0.0, 3000, {{0.0, 0.0}}, 3000},
    };
    for (const auto& c : cases) {
        const auto split = split_window_tokens(c.tokens, kTs, c.offset, c.content_frames);
        ASSERT_EQ(split.pieces.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_NEAR(split.pieces[i].start, c.pieces[i].first, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(split.pieces[i].end, c.pieces[i].second, 1e-9) << c.name << " " << i;
        }
        EXPECT_EQ(split.advance_frames, c.advance) << c.name;
    }
    // The pieces keep their own tokens, timestamps included.
    const auto split =
        split_window_tokens(std::vector<std::size_t>{T(0), 7, T(5), T(5), 8, T(9)}, kTs, 0.0, 3000);
    EXPECT_EQ(split.pieces[1].tokens, (std::vector<std::size_t>{T(5), 8, T(9)}));
}

TEST(CompressionRatio, SeparatesLoopingTextFromSpeech) {
    EXPECT_EQ(compression_ratio(""), 0.0);
    EXPECT_LT(compression_ratio(" My brother bought a new bicycle last week. It is red and fast."),
              2.4);
    std::string loop;
    for (int i = 0; i < 20; ++i) {
        loop += " Thank you.";
    }
    EXPECT_GT(compression_ratio(loop), 2.4);
}

}  // namespace
}  // namespace clipwise::speech
