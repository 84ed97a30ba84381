/*
 * Checks helpers that read times, build chapter labels and split text into words and lines. The
 * tests are mostly tables of input and expected result, with weight on text outside ASCII, where
 * bytes and characters differ in number. The helpers are called with plain values and share no
 * state here, so each test stands by itself.
 */
#include "core/generation/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace clipwise::generation {
namespace {

TEST(TextRules, ParseHhmmss) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Blanks at the ends are dropped, and minutes and seconds need two digits and must stay below
    // 60, while hours may have more than two. " 01:02:03 " gives 3600 + 120 + 3 = 3723. A refused
    // text gives nullopt, which keeps it apart from the valid 0.0.
    const Case cases[] = {
        {"00:00:00", 0.0},
        {" 01:02:03 ", 3723.0},
        {"123:59:59", 123 * 3600 + 59 * 60 + 59.0},
        {"0:05:00", std::nullopt},  // one-digit hour
        {"00:60:00", std::nullopt},
        {"00:00:60", std::nullopt},
        {"00:05", std::nullopt},
        {"00:00:05.5", std::nullopt},
        {"00:00:5", std::nullopt},
        {"aa:00:00", std::nullopt},
        {"", std::nullopt},
        {"\xD9\xA0\xD9\xA0:00:00", std::nullopt},  // Arabic-Indic digits are not time digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_parse_hhmmss(c.text), c.expected) << c.text;
    }
}

TEST(TextRules, ChapterLabelFromText) {
    struct Case {
        const char* text;
        std::size_t index;
        const char* expected;
    };
    // The index counts from 0 and supplies the label when the text leaves no word: index 3 gives
    // "Chapter 4".
    const Case cases[] = {
        // stop words go (also with punctuation attached), then at most eight words
        {"  so the thing is, you know, sharpening the knife really matters   ", 0,
         "So is, sharpening knife matters"},
        {"one two three four five six seven eight nine ten", 0,
         "One two three four five six seven eight"},
        {"\"...what?!\"", 3, "Chapter 4"},
        {"", 0, "Chapter 1"},
        {"\u00fcber die Br\u00fccke", 0, "\u00dcber die Br\u00fccke"},
        // upper-casing may grow the first character
        {"\u00dfig end", 0, "SSig end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_chapter_label_from_text(c.text, c.index), c.expected) << c.text;
    }
    // cut to 120 code points, counted as characters, not bytes
    const std::string long_word(200, 'x');
    EXPECT_EQ(_chapter_label_from_text(long_word, 0), "X" + std::string(119, 'x'));
    std::string cyrillic;
    for (int i = 0; i < 130; ++i) {
        cyrillic += "\u0436";
    }
    const std::string label = _chapter_label_from_text(cyrillic, 0);
    // Each of these letters takes two bytes in UTF-8, so 120 characters make 240 bytes. A cut at
    // 120 bytes would keep only 60 letters.
    EXPECT_EQ(label.size(), 120u * 2);
}

TEST(TextRules, UnicodeRunsAndWords) {
    // The 4 is the shortest run that counts, so "au" is dropped. The underscore ends a run, so abc
    // and def are too short as well.
    EXPECT_EQ(letter_runs("Caf\u00e9 au lait, na\u00efve r\u00e9sum\u00e9s 1234 abc_def", 4),
              (std::vector<std::string>{"Caf\u00e9", "lait", "na\u00efve", "r\u00e9sum\u00e9s"}));
    EXPECT_EQ(alnum_runs("Top 10: why_not?"),
              (std::vector<std::string>{"Top", "10", "why", "not"}));
    EXPECT_EQ(squash_lower("#Cooking Tips!"), "cookingtips");
    // Counted are Why, how, both parts of Never-never, and neverland. SHOWS holds "how" but does
    // not start with it.
    EXPECT_EQ(count_words_starting_with("Why? SHOWS how; Never-never neverland",
                                        {U"never", U"why", U"how"}),
              5u);
    EXPECT_TRUE(contains_whole_word("He ADMITS it", "admits"));
    EXPECT_FALSE(contains_whole_word("readmits", "admits"));
    // The pair \r\n is one break, not two, and the newline at the end adds no empty line.
    EXPECT_EQ(split_lines("a\r\nb\rc\nd\u2028e\n"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

}  // namespace
}  // namespace clipwise::generation
