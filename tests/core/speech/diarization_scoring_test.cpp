// The diarization error rate the benchmarks and tests score with: known answers for the cases
// that decide it (mapping, overlap, collar).

#include <gtest/gtest.h>

#include "test_support/diarization_scoring.h"

namespace clipwise::test_support {
namespace {

TEST(DiarizationScoring, KnownAnswers) {
    // 0-4 A, 4-6 B, 5-6 A as well (one second of overlap): 7 s of reference speech.
    const std::vector<LabelledTurn> reference{{0, 4, "A"}, {4, 6, "B"}, {5, 6, "A"}};
    struct Case {
        const char* name;
        std::vector<LabelledTurn> hypothesis;
        double collar;
        double expected;  // error rate
    };
    const std::vector<Case> cases{
        {"the same turns under other names", {{0, 4, "x"}, {4, 6, "y"}, {5, 6, "x"}}, 0.0, 0.0},
        {"nothing found", {}, 0.0, 1.0},
        {"one speaker throughout: B alone is confused, B in the overlap missed",
         {{0, 6, "x"}},
         0.0,
         2.0 / 7.0},
        {"speech where there is none",
         {{0, 4, "x"}, {4, 6, "y"}, {5, 6, "x"}, {7, 9, "y"}},
         0.0,
         2.0 / 7.0},
        {"a change found 0.2 s late is forgiven inside the collar",
         {{0, 4.2, "x"}, {4.2, 6, "y"}, {5, 6, "x"}},
         0.25,
         0.0},
        {"and counted without it", {{0, 4.2, "x"}, {4.2, 6, "y"}, {5, 6, "x"}}, 0.0, 0.2 / 7.0},
    };
    for (const auto& test : cases) {
        EXPECT_NEAR(diarization_error_rate(reference, test.hypothesis, test.collar).rate(),
                    test.expected, 1e-3)
            << test.name;
    }
}

TEST(DiarizationScoring, WindowsAndWordLabels) {
    const std::vector<LabelledTurn> turns{{1, 3, "A"}, {4, 8, "B"}};
    const auto second_half = window(turns, 5, 10);
    ASSERT_EQ(second_half.size(), 1U);
    EXPECT_DOUBLE_EQ(second_half[0].start, 0.0);
    EXPECT_DOUBLE_EQ(second_half[0].end, 3.0);

    // A segment with word timings is scored by its words, one without by its extent.
    std::vector<Segment> segments{{0.0, 2.0, "two words", "Speaker 1",
                                   std::vector<Word>{{"two", 0.0, 0.5}, {" words", 1.5, 2.0}}},
                                  {3.0, 4.0, "typed", "Speaker 2"},
                                  {5.0, 6.0, "unlabelled"}};
    const auto scored = labelled(segments);
    ASSERT_EQ(scored.size(), 3U);
    EXPECT_EQ(scored[1].end, 2.0);
    EXPECT_EQ(scored[2].speaker, "Speaker 2");
}

}  // namespace
}  // namespace clipwise::test_support
