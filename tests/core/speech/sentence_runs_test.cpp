/*
 * Checks how sentence_runs groups timed words into runs, which it returns as half-open pairs of
 * word indexes, with 10 seconds as the limit for a run. The helper spoken lays words end to end
 * from their durations. The resulting runs are compared with a table of exact answers or, for a
 * long stretch without punctuation, tested for order, coverage and length.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/speech/word_alignment.h"

namespace clipwise::speech {
namespace {

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

// Words one after another, each lasting the given seconds.
std::vector<Word> spoken(const std::vector<std::pair<std::string, double>>& words) {
    std::vector<Word> timed;
    double at = 0.0;
    for (const auto& [text, seconds] : words) {
        // A word starts where the one before it ends, so a duration of 0 gives a word with equal
        // start and end, like " Yes." in the table.
        timed.push_back({text, at, at + seconds});
        at += seconds;
    }
    return timed;
}

struct RunsCase {
    const char* name;
    std::vector<std::pair<std::string, double>> words;
    Runs runs;
};

TEST(SentenceRuns, SplitsAtSentenceEndsAndInsideLongSentences) {
    // In the clause mark case twelve one-second words exceed the limit. Cutting after word 1, 6 or
    // 9 gives 1 + 11, 6 + 6 or 9 + 3 seconds, so the cut falls after the sixth.
    const std::vector<RunsCase> cases = {
        {"sentence marks, also before a closing quote",
         {{" Hello.", 1}, {" How", 0.5}, {" are", 0.5}, {" you?\"", 1}, {" Fine!", 1}, {" Yes", 1}},
         {{0, 1}, {1, 4}, {4, 5}, {5, 6}}},
        {"abbreviations go on, a lone capital ends",
         {{" Dr.", 1},
          {" Smith", 1},
          {" saw", 1},
          {" the", 1},
          {" U.S.", 1},
          {" and", 1},
          {" so", 1},
          {" did", 0.5},
          {" I.", 0.5},
          {" Then", 1}},
         {{0, 9}, {9, 10}}},
        {"a long sentence splits at the clause mark that halves it best",
         {{" one,", 1},
          {" two", 1},
          {" three", 1},
          {" four", 1},
          {" five", 1},
          {" six,", 1},
          {" seven", 1},
          {" eight", 1},
          {" nine,", 1},
          {" ten", 1},
          {" eleven", 1},
          {" twelve.", 1}},
         {{0, 6}, {6, 12}}},
        {"without a clause mark, after the word that holds the pause",
         {{" a", 1},
          {" b", 1},
          {" c", 3},
          {" d", 1},
          {" e", 1},
          {" f", 1},
          {" g", 1},
          {" h", 1},
          {" i", 1}},
         {{0, 3}, {3, 9}}},
        {"a run without time joins the one before it, or after it when first",
         {{" Yes.", 0}, {" And", 1}, {" so.", 1}, {" Go.", 1}, {" Now.", 0}},
         {{0, 3}, {3, 5}}},
        {"no words, no runs", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sentence_runs(spoken(c.words), 10.0), c.runs) << c.name;
    }
}

TEST(SentenceRuns, EveryRunOfALongUnpunctuatedStretchFits) {
    // Ten words of 0.9 s and 37 of 0.6 s make 31.2 s, more than three times the limit.
    std::vector<std::pair<std::string, double>> words;
    for (int i = 0; i < 47; ++i) {
        words.emplace_back(" word", i % 5 == 0 ? 0.9 : 0.6);
    }
    const auto timed = spoken(words);
    const Runs runs = sentence_runs(timed, 10.0);
    ASSERT_GE(runs.size(), 3u);
    std::size_t next = 0;
    for (const auto& [first, last] : runs) {
        // Each run has to begin where the last one ended; with the final check on next, no word is
        // skipped or used twice.
        EXPECT_EQ(first, next);
        EXPECT_LT(first, last);
        // The times are running sums of doubles, so a run of exactly 10 s may come out longer by a
        // rounding error.
        EXPECT_LE(timed[last - 1].end - timed[first].start, 10.0 + 1e-9);
        next = last;
    }
    EXPECT_EQ(next, timed.size());
}

}  // namespace
}  // namespace clipwise::speech
