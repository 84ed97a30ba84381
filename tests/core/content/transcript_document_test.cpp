// The edited transcript as one document: every command is one step that undoes back to the
// exact bytes before it and redoes to the exact bytes after it; split and merge with and without
// word timings; the signals the views redraw from; find and replace; reading-speed marks.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/base/transcript.h"
#include "core/content/reading_speed.h"
#include "core/content/speaker_names.h"
#include "core/content/transcript_document.h"
#include "core/content/transcript_search.h"

#include "test_support/transcript_shapes.h"

namespace {

using clipwise::Segment;
using clipwise::Transcript;
using clipwise::Word;
using clipwise::content::FindOptions;
using clipwise::content::TextMatch;
using clipwise::content::TranscriptDocument;

// Two speakers, stored texts with the recogniser's leading blank, word timings on the first
// segment, text in three scripts.
Transcript sample() {
    Transcript transcript;
    transcript.meta.title = "Morning show";
    transcript.meta.created = "2026-07-23T12:15:00";
    transcript.segments = {
        clipwise::test_support::recognised_greeting(),
        {2.5, 4.0, "Today: bees, Bienen und пчёлы 🐝.", std::string("Speaker 2")},
        {4.0, 5.5, "Thank you, bees.", std::string("Speaker 1")},
        {6.0, 7.0, "", std::nullopt},
    };
    return transcript;
}

// What "the same document" means: the transcript's JSON form and the speaker names, byte for byte.
std::string bytes(const TranscriptDocument& document) {
    return document.transcript().to_json() + "\n" +
           clipwise::content::speaker_names_to_json(document.speaker_names()).dump();
}

// The rows each signal of a kind named, in order.
using Rows = std::vector<std::pair<int, int>>;
template <typename Signal>
Rows* record(TranscriptDocument& document, Signal signal,
             std::vector<std::unique_ptr<Rows>>& keep) {
    keep.push_back(std::make_unique<Rows>());
    Rows* rows = keep.back().get();
    QObject::connect(&document, signal,
                     [rows](int first, int last) { rows->emplace_back(first, last); });
    return rows;
}

struct Command {
    const char* name;
    std::function<bool(TranscriptDocument&)> run;
};

TEST(TranscriptDocument, EveryCommandUndoesToTheOriginalBytesAndRedoesAgain) {
    const FindOptions plain;
    const std::vector<Command> commands = {
        {"text", [](auto& d) { return d.set_text(1, "Today: wasps, Wespen und осы 🐝."); }},
        {"times", [](auto& d) { return d.set_times(2, 4.125, 5.875); }},
        {"speaker of rows",
         [](auto& d) {
             return d.set_speaker({3, 2}, "Speaker 2");
         }},
        {"no speaker", [](auto& d) { return d.set_speaker({0}, ""); }},
        {"split on words", [](auto& d) { return d.split(0, 13); }},
        {"split by characters", [](auto& d) { return d.split(2, 2); }},
        {"merge", [](auto& d) { return d.merge_with_next(0); }},
        {"insert",
         [](auto& d) {
             return d.insert(1, Segment{2.5, 2.9, "Hm.", {}});
         }},
        {"insert at end",
         [](auto& d) {
             return d.insert(d.size(), Segment{9, 10, "Bye", {}});
         }},
        {"remove rows",
         [](auto& d) {
             return d.remove({d.size() - 1, 1});
         }},
        {"rename",
         [](auto& d) {
             d.rename_speaker("Speaker 2", "Lee");
             return true;
         }},
        {"merge speakers", [](auto& d) { return d.merge_speakers("Speaker 2", "Speaker 1"); }},
        {"replace one",
         [&](auto& d) {
             const auto match = clipwise::content::find_next(d.segments(), "thank", plain, {});
             return match && d.replace(*match, "thank", "Many thanks", plain);
         }},
        {"replace all", [&](auto& d) { return d.replace_all("e", "é", plain) > 0; }},
        {"rewrite",
         [](auto& d) {
             std::vector<Segment> rows = d.segments();
             rows.erase(rows.begin());
             rows.back().text = "typed in the text view";
             return d.rewrite(rows);
         }},
        {"remove all",
         [](auto& d) {
             std::vector<std::size_t> rows;
             for (std::size_t row = 0; row < d.size(); ++row) {
                 rows.push_back(row);
             }
             return d.remove(rows);
         }},
    };

    TranscriptDocument document;
    document.set_transcript(sample(), {{"Speaker 1", "Dana"}});
    std::vector<std::string> states{bytes(document)};
    for (const Command& command : commands) {
        ASSERT_TRUE(command.run(document)) << command.name;
        EXPECT_NE(bytes(document), states.back()) << command.name << " changed nothing";
        states.push_back(bytes(document));
    }
    EXPECT_EQ(document.size(), 0U);
    for (std::size_t step = commands.size(); step > 0; --step) {
        ASSERT_TRUE(document.undo());
        EXPECT_EQ(bytes(document), states[step - 1]) << "undo of " << commands[step - 1].name;
    }
    EXPECT_FALSE(document.can_undo());
    EXPECT_EQ(document.transcript().to_json(), sample().to_json());
    for (std::size_t step = 1; step <= commands.size(); ++step) {
        ASSERT_TRUE(document.redo());
        EXPECT_EQ(bytes(document), states[step]) << "redo of " << commands[step - 1].name;
    }
    EXPECT_FALSE(document.redo());
}

TEST(TranscriptDocument, CommandsThatWouldChangeNothingLeaveNoStep) {
    TranscriptDocument document;
    const std::vector<Command> refused = {
        {"split at 0", [](auto& d) { return d.split(2, 0); }},
        {"split at the end", [](auto& d) { return d.split(2, 16); }},
        {"split past the end", [](auto& d) { return d.split(2, 17); }},
        {"split before a blank only", [](auto& d) { return d.split(0, 1); }},
        {"split a blank row", [](auto& d) { return d.split(3, 0); }},
        {"merge the last row", [](auto& d) { return d.merge_with_next(3); }},
        {"row out of range", [](auto& d) { return d.set_text(4, "x"); }},
        {"same text", [](auto& d) { return d.set_text(2, "Thank you, bees."); }},
        {"end before start", [](auto& d) { return d.set_times(2, 5.0, 4.0); }},
        {"negative start", [](auto& d) { return d.set_times(2, -1.0, 4.0); }},
        {"same speaker",
         [](auto& d) {
             return d.set_speaker({0, 2}, "Speaker 1");
         }},
        {"speaker of a missing row",
         [](auto& d) {
             return d.set_speaker({1, 9}, "Speaker 1");
         }},
        {"insert past the end", [](auto& d) { return d.insert(5, Segment{}); }},
        {"remove nothing", [](auto& d) { return d.remove({}); }},
        {"remove a missing row",
         [](auto& d) {
             return d.remove({0, 4});
         }},
        {"merge a speaker into itself",
         [](auto& d) { return d.merge_speakers("Speaker 1", "Speaker 1"); }},
        {"replace all without a match",
         [](auto& d) { return d.replace_all("wasp", "bee", {}) > 0; }},
        {"rewrite to the same rows", [](auto& d) { return d.rewrite(d.segments()); }},
    };
    for (const Command& command : refused) {
        document.set_transcript(sample());
        const std::string before = bytes(document);
        EXPECT_FALSE(command.run(document)) << command.name;
        EXPECT_EQ(bytes(document), before) << command.name;
        EXPECT_FALSE(document.can_undo()) << command.name;
    }

    // An empty document refuses every row command and has nothing to undo.
    document.set_transcript(Transcript{});
    EXPECT_FALSE(document.split(0, 1));
    EXPECT_FALSE(document.merge_with_next(0));
    EXPECT_FALSE(document.remove({0}));
    EXPECT_FALSE(document.undo());
    EXPECT_EQ(document.replace_all("a", "b", {}), 0U);
    EXPECT_TRUE(document.insert(0, Segment{0, 1, "first", {}}));
    EXPECT_EQ(document.size(), 1U);

    // A name in use is refused without a step.
    document.set_transcript(sample(), {{"Speaker 1", "Dana"}});
    EXPECT_THROW(document.rename_speaker("Speaker 2", "Dana"), clipwise::content::SpeakerNameError);
    EXPECT_FALSE(document.can_undo());
}

struct SplitCase {
    const char* name;
    Segment segment;
    std::size_t position;
    double first_end;
    double second_start;
    std::string first_text;
    std::string second_text;
    bool words_kept;
};

TEST(TranscriptDocument, SplitTimesComeFromTheWordsWhereThereAreAny) {
    const std::vector<Word> words{
        {" Good", 0.25, 0.6}, {" morning", 0.7, 1.2}, {" all.", 1.4, 2.5}};
    // clang-format off
    const std::vector<SplitCase> cases = {
        {"between words, cut before the blank", {0.25, 2.5, " Good morning all.", {}, words}, 5,
         0.6, 0.7, " Good", "morning all.", true},
        {"between words, cut after the blank", {0.25, 2.5, " Good morning all.", {}, words}, 6,
         0.6, 0.7, " Good", "morning all.", true},
        {"inside a word: into that word's time", {0.25, 2.5, " Good morning all.", {}, words}, 10,
         0.7 + 0.5 * 4.0 / 7.0, 0.7 + 0.5 * 4.0 / 7.0, " Good morn", "ing all.", false},
        {"words that no longer spell the text", {0.25, 2.5, " Good evening all.", {}, words}, 5,
         0.25 + 2.25 * 5.0 / 18.0, 0.25 + 2.25 * 5.0 / 18.0, " Good", "evening all.", false},
        {"no words: by characters", {10.0, 14.0, "abcd efgh", {}}, 4,
         10.0 + 4.0 * 4.0 / 9.0, 10.0 + 4.0 * 4.0 / 9.0, "abcd", "efgh", false},
        // Positions count code points: the bee is one, not two UTF-16 units or four bytes.
        {"after an emoji", {0.0, 4.0, "🐝🐝 ok", {}}, 2,
         4.0 * 2.0 / 5.0, 4.0 * 2.0 / 5.0, "🐝🐝", "ok", false},
    };
    // clang-format on
    for (const SplitCase& c : cases) {
        TranscriptDocument document;
        Transcript transcript;
        transcript.segments = {c.segment};
        transcript.segments[0].speaker = "Speaker 3";
        document.set_transcript(transcript);
        ASSERT_TRUE(document.split(0, c.position)) << c.name;
        ASSERT_EQ(document.size(), 2U) << c.name;
        const Segment& first = document.segments()[0];
        const Segment& second = document.segments()[1];
        EXPECT_DOUBLE_EQ(first.start, c.segment.start) << c.name;
        EXPECT_NEAR(first.end, c.first_end, 1e-9) << c.name;
        EXPECT_NEAR(second.start, c.second_start, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(second.end, c.segment.end) << c.name;
        EXPECT_EQ(first.text, c.first_text) << c.name;
        EXPECT_EQ(second.text, c.second_text) << c.name;
        EXPECT_EQ(second.speaker, std::optional<std::string>("Speaker 3")) << c.name;
        EXPECT_EQ(first.words.has_value(), c.words_kept) << c.name;
        EXPECT_EQ(second.words.has_value(), c.words_kept) << c.name;
        if (c.words_kept) {
            EXPECT_EQ(first.words->size() + second.words->size(), words.size()) << c.name;
            EXPECT_EQ(second.words->front().word, "morning") << c.name;
        }
    }
}

TEST(TranscriptDocument, MergeJoinsTextsTimesWordsAndSpeakers) {
    TranscriptDocument document;
    Transcript transcript;
    transcript.segments = {
        {1.0, 2.0, " One two ", std::nullopt,
         std::vector<Word>{{" One", 1.0, 1.4}, {" two", 1.5, 2.0}}},
        {2.2, 3.0, "three.", std::string("Speaker 2"), std::vector<Word>{{"three.", 2.2, 3.0}}},
        {2.5, 2.8, "   ", std::string("Speaker 1")},
    };
    document.set_transcript(transcript);
    ASSERT_TRUE(document.merge_with_next(0));
    const Segment& joined = document.segments()[0];
    EXPECT_EQ(joined.text, " One two three.");
    EXPECT_DOUBLE_EQ(joined.start, 1.0);
    EXPECT_DOUBLE_EQ(joined.end, 3.0);
    EXPECT_EQ(joined.speaker, std::optional<std::string>("Speaker 2"));  // the first had none
    ASSERT_TRUE(joined.words.has_value());
    EXPECT_EQ(joined.words->back().word, " three.");
    // A blank row adds no blank; the later end wins even when the second row ends earlier.
    ASSERT_TRUE(document.merge_with_next(0));
    EXPECT_EQ(document.segments()[0].text, " One two three.");
    EXPECT_DOUBLE_EQ(document.segments()[0].end, 3.0);
    EXPECT_EQ(document.segments()[0].speaker, std::optional<std::string>("Speaker 2"));
    EXPECT_FALSE(document.merge_with_next(0));
}

TEST(TranscriptDocument, SignalsNameTheRowsThatChanged) {
    TranscriptDocument document;
    document.set_transcript(sample());
    std::vector<std::unique_ptr<Rows>> keep;
    Rows& changed = *record(document, &TranscriptDocument::segmentsChanged, keep);
    Rows& inserted = *record(document, &TranscriptDocument::segmentsInserted, keep);
    Rows& about_removed = *record(document, &TranscriptDocument::segmentsAboutToBeRemoved, keep);
    Rows& removed = *record(document, &TranscriptDocument::segmentsRemoved, keep);
    int speakers = 0;
    int edited = 0;
    QObject::connect(&document, &TranscriptDocument::speakersChanged, [&] { ++speakers; });
    QObject::connect(&document, &TranscriptDocument::edited, [&] { ++edited; });

    ASSERT_TRUE(document.split(2, 6));
    EXPECT_EQ(changed, (Rows{{2, 2}}));
    EXPECT_EQ(inserted, (Rows{{3, 3}}));

    changed.clear();
    // Rows that only change are told once for the whole step.
    EXPECT_EQ(document.replace_all("BEES", "wasps", {}), 2U);
    EXPECT_EQ(changed, (Rows{{1, 3}}));
    EXPECT_EQ(speakers, 1);  // only the split moved rows

    ASSERT_TRUE(document.remove({4, 0}));
    EXPECT_EQ(about_removed, (Rows{{4, 4}, {0, 0}}));
    EXPECT_EQ(removed, (Rows{{4, 4}, {0, 0}}));
    ASSERT_TRUE(document.undo());
    EXPECT_EQ(inserted, (Rows{{3, 3}, {0, 0}, {4, 4}}));
    document.set_speaker({1}, "Speaker 9");
    EXPECT_EQ(speakers, 4);
    EXPECT_EQ(edited, 5);
}

TEST(TranscriptDocument, RewriteHoldsOnlyTheRowsThatDiffer) {
    TranscriptDocument document;
    document.set_transcript(sample());
    std::vector<Segment> rows = document.segments();
    rows[1].text = "changed";
    rows.insert(rows.begin() + 2, Segment{3.0, 3.5, "new", {}});
    std::vector<std::unique_ptr<Rows>> keep;
    Rows& changed = *record(document, &TranscriptDocument::segmentsChanged, keep);
    Rows& inserted = *record(document, &TranscriptDocument::segmentsInserted, keep);
    ASSERT_TRUE(document.rewrite(rows));
    EXPECT_EQ(changed, (Rows{{1, 1}}));
    EXPECT_EQ(inserted, (Rows{{2, 2}}));
    // The untouched first row keeps its word timings.
    EXPECT_TRUE(document.segments()[0].words.has_value());
}

TEST(TranscriptDocument, CleanFollowsTheHistory) {
    TranscriptDocument document;
    document.set_transcript(sample());
    EXPECT_TRUE(document.is_clean());
    document.set_text(0, "a");
    EXPECT_FALSE(document.is_clean());
    document.mark_clean();
    document.set_text(0, "b");
    document.undo();
    EXPECT_TRUE(document.is_clean());
    document.undo();
    EXPECT_FALSE(document.is_clean());
    // A new step after undoing past the saved state: that state can never come back by redo.
    document.set_text(1, "c");
    document.undo();
    document.redo();
    EXPECT_FALSE(document.is_clean());
    EXPECT_EQ(document.undo_kind(), clipwise::content::EditKind::Text);
}

struct FindCase {
    const char* name;
    std::string text;
    std::string query;
    FindOptions options;
    std::vector<std::size_t> begins;
};

TEST(TranscriptSearch, FindsByFoldedCaseAndWholeWords) {
    const std::vector<FindCase> cases = {
        {"any case", "Bees and bees and BEES", "bees", {}, {0, 9, 18}},
        {"match case", "Bees and bees and BEES", "bees", {true, false}, {9}},
        {"inside words", "bees beeswax", "bees", {}, {0, 5}},
        {"whole word", "bees beeswax _bees bees.", "bees", {false, true}, {0, 19}},
        {"cyrillic case", "Пчёлы и пчёлы", "ПЧЁЛЫ", {}, {0, 8}},
        {"whole word, letters of any script", "café cafés", "café", {false, true}, {0}},
        {"positions in code points", "🐝 bee 🐝 bee", "bee", {}, {2, 8}},
        {"no overlaps", "aaaa", "aa", {}, {0, 2}},
        {"empty query", "text", "", {}, {}},
    };
    for (const FindCase& c : cases) {
        std::vector<std::size_t> begins;
        for (const TextMatch& match : clipwise::content::find_in_text(
                 clipwise::text::to_u32(c.text), clipwise::text::to_u32(c.query), c.options)) {
            begins.push_back(match.begin);
        }
        EXPECT_EQ(begins, c.begins) << c.name;
    }
}

TEST(TranscriptSearch, NextAndPreviousGoRoundTheDocument) {
    const std::vector<Segment> rows = {
        {0, 1, "bee one bee", {}}, {1, 2, "nothing", {}}, {2, 3, "last bee", {}}};
    const FindOptions any;
    using clipwise::content::find_next;
    const auto first = find_next(rows, "BEE", any, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (TextMatch{0, 0, 3}));
    const auto second = find_next(rows, "bee", any, first);
    EXPECT_EQ(*second, (TextMatch{0, 8, 3}));
    const auto third = find_next(rows, "bee", any, second);
    EXPECT_EQ(*third, (TextMatch{2, 5, 3}));
    EXPECT_EQ(*find_next(rows, "bee", any, third), *first);        // round the end
    EXPECT_EQ(*find_next(rows, "bee", any, first, true), *third);  // round the top
    EXPECT_EQ(*find_next(rows, "bee", any, third, true), *second);
    EXPECT_EQ(*find_next(rows, "bee", any, {}, true), *third);
    // A single match is found again from itself; no match, or no rows, finds nothing.
    EXPECT_EQ(*find_next(rows, "last", any, TextMatch{2, 0, 4}), (TextMatch{2, 0, 4}));
    EXPECT_FALSE(find_next(rows, "wasp", any, first));
    EXPECT_FALSE(find_next({}, "bee", any, {}));
    EXPECT_EQ(clipwise::content::find_all(rows, "bee", any).size(), 3U);
}

TEST(TranscriptSearch, ReplaceAllIsOneStepAndReplaceChecksTheMatchStillHolds) {
    TranscriptDocument document;
    document.set_transcript(sample());
    const std::string before = bytes(document);
    const FindOptions whole{false, true};
    EXPECT_EQ(document.replace_all("bees", "wasps", whole), 2U);
    EXPECT_EQ(document.segments()[1].text, "Today: wasps, Bienen und пчёлы 🐝.");
    EXPECT_EQ(document.segments()[2].text, "Thank you, wasps.");
    ASSERT_TRUE(document.undo());
    EXPECT_EQ(bytes(document), before);
    EXPECT_FALSE(document.can_undo());

    // A match found before the text changed is not replaced blindly.
    const TextMatch stale{2, 11, 4};
    ASSERT_TRUE(document.replace(stale, "bees", "🐝🐝", whole));
    EXPECT_EQ(document.segments()[2].text, "Thank you, 🐝🐝.");
    EXPECT_FALSE(document.replace(stale, "bees", "x", whole));
    // Replacing with text that holds the query does not loop.
    EXPECT_EQ(document.replace_all("o", "oo", {}), 6U);
}

struct SpeedCase {
    const char* name;
    Segment segment;
    bool too_fast;
    bool too_short;
};

TEST(ReadingSpeed, MarksFastAndShortLines) {
    const std::string twenty(20, 'x');
    const std::vector<SpeedCase> cases = {
        {"20 a second is fine", {0.0, 1.0, twenty, {}}, false, false},
        {"21 a second is fast", {0.0, 1.0, twenty + "y", {}}, true, false},
        {"blanks at the ends do not count", {0.0, 1.0, "  " + twenty + "  ", {}}, false, false},
        {"code points, not bytes", {0.0, 1.0, "пчёлы пчёлы пчёлы пчё", {}}, true, false},
        {"just under a second", {0.0, 0.999, "ok", {}}, false, true},
        {"no time at all", {3.0, 3.0, "ok", {}}, true, true},
        {"blank and short", {3.0, 3.5, " ", {}}, false, true},
    };
    for (const SpeedCase& c : cases) {
        const auto marks = clipwise::content::reading_marks(c.segment);
        EXPECT_EQ(marks.too_fast, c.too_fast) << c.name;
        EXPECT_EQ(marks.too_short, c.too_short) << c.name;
    }
}

}  // namespace
