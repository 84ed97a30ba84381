/*
 * Checks the text helpers, mostly by tables of input and expected output: trimming and splitting,
 * counting by code points, slugs, file names, and the tests for URLs and media names.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace clipwise::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  \t\nabc \r\n"), "abc");
    // U+3000, U+00A0, U+2009, U+001F around the text, U+200B (not white space) kept
    EXPECT_EQ(trim("\u3000\u00A0\u2009\x1f"
                   "a b\u200B\u2028\u0085"),
              "a b\u200B");
    EXPECT_EQ(trim("\u00A0\u00A0"), "");
    // Splitting uses the same Unicode white space as trimming, and blanks at either end yield no
    // empty pieces.
    EXPECT_EQ(split_whitespace("  one\u3000two\tthree\u00A0 "),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(split_whitespace(" \n ").empty());
    EXPECT_EQ(code_point_count("a🎬é"), 3u);
}

TEST(Text, FirstAndLastCodePoints) {
    // Counted in code points: an emoji and accented letters are one each, however many bytes.
    EXPECT_EQ(first_code_points("a🎬éxyz", 3), "a🎬é");
    EXPECT_EQ(last_code_points("abc🎬é", 2), "🎬é");
    // Asking for more code points than there are returns the whole text.
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_EQ(last_code_points("ab", 5), "ab");
    EXPECT_EQ(last_code_points("ab", 0), "");
    // An undecodable byte becomes U+FFFD and counts as one.
    EXPECT_EQ(last_code_points("x\xffy", 2), "\uFFFDy");
}

// Punctuation is dropped, not replaced, so "x!y" becomes "xy". Runs of blanks, underscores and
// dashes then become one dash: "a - ! - b" gives "a-b". Letters beyond ASCII are kept and lowered.
// If nothing is left, the fallback is returned, "transcript" unless the caller names another.
TEST(Text, SlugifyTable) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Hello, World!", "hello-world"},
        {"  My   Great__Video -- Part 2 ", "my-great-video-part-2"},
        {"Über Straße", "über-straße"},
        {"你好 世界", "你好-世界"},
        {"Привет, мир", "привет-мир"},
        {"!!! ??? ...", "transcript"},
        {"", "transcript"},
        {"a - ! - b", "a-b"},
        {"x!y", "xy"},
        {"_lead_and_trail_", "lead-and-trail"},
        {"Emoji 🎬 clip", "emoji-clip"},
        {"Ｆｕｌｌ２", "ｆｕｌｌ２"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slugify(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(slugify("???", "project"), "project");
}

// Each forbidden or control character becomes one underscore, so the length stays the same there.
// Blanks and dots are cut from the ends, and a name with nothing left becomes "untitled".
TEST(Text, SafeFilenameTable) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {" name. ", "name"},
        {"...", "untitled"},
        {"", "untitled"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\x01", "tab_here_"},
        {"Grüße 你好.txt", "Grüße 你好.txt"},
        {"trailing dots...", "trailing dots"},
        {"\u3000spaced\u3000", "spaced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_filename(c.input), c.expected) << c.input;
    }
}

// The scheme is matched without regard to case and after leading blanks; a file or ftp address
// does not count.
TEST(Text, UrlAndMediaTests) {
    EXPECT_TRUE(is_url("https://example.org/watch?v=1"));
    EXPECT_TRUE(is_url("  HTTP://example.org"));
    EXPECT_FALSE(is_url("ftp://example.org"));
    EXPECT_FALSE(is_url("example.org"));
    EXPECT_FALSE(is_url(""));
    EXPECT_FALSE(is_url("file:///etc/passwd"));

    for (const char* name : {"a.mp4", "B.MP4", "c.MkV", "d.webm", "e.flac", "f.M4A", "g.ogg",
                             "h.wav", "i.aac", "j.mp3", "k.mov", "l.avi", "/x/y/talk.Wav"}) {
        EXPECT_TRUE(is_supported_media(name)) << name;
    }
    // Only the last extension counts, so "a.mp4.part" is refused. ".mp4" is a name without an
    // extension.
    for (const char* name : {"a.txt", "mp4", ".mp4", "a.mp4.part", "noext", "a.opus"}) {
        EXPECT_FALSE(is_supported_media(name)) << name;
    }
}

}  // namespace
}  // namespace clipwise::text
