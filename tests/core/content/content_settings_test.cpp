/*
 * Checks how content settings turn into JSON and how they are rebuilt from it. One test pins the
 * exact dump of a default object, and one sends changed values through to_dict, dump, parse and
 * from_dict. The others feed from_dict hand-written JSON with missing, null, mistyped or
 * out-of-range values and expect a usable object each time, with a default or converted value in
 * the field.
 */
#include "core/content/content_settings.h"

#include <gtest/gtest.h>

namespace clipwise::content {
namespace {

// Compares text rather than values, so key order and the two-space indent are fixed here too.
TEST(ContentSettings, DefaultJsonForm) {
    EXPECT_EQ(
        json::dump(ContentSettings{}.to_dict()),
        "{\n"
        "  \"platforms\": [\n    \"YouTube\"\n  ],\n"
        "  \"output_types\": [\n    \"YouTube Chapters\",\n    \"Short Clip Candidates\"\n  ],\n"
        "  \"num_chapters\": 10,\n"
        "  \"num_titles\": 3,\n"
        "  \"num_hashtag_sets\": 10,\n"
        "  \"output_language\": \"Same as source\",\n"
        "  \"style\": \"Viral\",\n"
        "  \"thumbnail_enabled\": false,\n"
        "  \"thumbnail_format\": \"16:9 YouTube thumbnail\",\n"
        "  \"thumbnail_style\": \"Viral YouTube\",\n"
        "  \"extra_instructions\": \"\"\n"
        "}");
}

TEST(ContentSettings, RoundTripKeepsEveryField) {
    // Each value below differs from its default, so a field lost on the way and reset would show.
    // The empty output_types must stay empty: taken for a missing key, it would come back as the
    // two default types.
    ContentSettings settings;
    settings.platforms = {"TikTok", "X", "Sonstiges"};
    settings.output_types = {};
    settings.num_chapters = 60;
    settings.num_titles = 20;
    settings.num_hashtag_sets = 30;
    settings.output_language = "Russian";
    settings.style = "YouTube SEO";
    settings.thumbnail_enabled = true;
    settings.thumbnail_format = "1:1 square";
    settings.thumbnail_style = "Tech / AI";
    settings.extra_instructions = "Zeile 1\nZeile 2 — ok";
    const auto back =
        ContentSettings::from_dict(json::parse(json::dump(settings.to_dict())).value());
    EXPECT_EQ(back.to_dict(), settings.to_dict());
}

TEST(ContentSettings, CountsBelowTenAreRaised) {
    struct Case {
        const char* stored;
        int chapters;
        int hashtags;
    };
    // Fractions are cut (25.9 gives 25) and strings may carry blanks or a plus sign, but "2.5e1"
    // is not read as 25 and gives 10. 1e300 and 99999999999 do not fit a 32-bit int and also give
    // 10, not a capped or wrapped value.
    const Case cases[] = {
        {R"({})", 10, 10},
        {R"({"num_chapters": 0, "num_hashtag_sets": null})", 10, 10},
        {R"({"num_chapters": 25, "num_hashtag_sets": 12})", 25, 12},
        {R"({"num_chapters": 5, "num_hashtag_sets": -4})", 10, 10},
        {R"({"num_chapters": 25.9, "num_hashtag_sets": "abc"})", 25, 10},
        {R"({"num_chapters": " 40 ", "num_hashtag_sets": "+15"})", 40, 15},
        {R"({"num_chapters": "2.5e1", "num_hashtag_sets": ""})", 10, 10},
        {R"({"num_chapters": true, "num_hashtag_sets": [20]})", 10, 10},
        {R"({"num_chapters": 1e300, "num_hashtag_sets": 99999999999})", 10, 10},
    };
    for (const auto& c : cases) {
        const auto settings = ContentSettings::from_dict(json::Json::parse(c.stored));
        EXPECT_EQ(settings.num_chapters, c.chapters) << c.stored;
        EXPECT_EQ(settings.num_hashtag_sets, c.hashtags) << c.stored;
    }
}

// A list keeps its strings and drops the number and the null, and a single string becomes a list
// of one. In the text fields the number 5 turns into "5", while null, a list, true and an object
// give the default.
TEST(ContentSettings, WrongTypesBecomeTheFieldType) {
    const auto settings = ContentSettings::from_dict(json::Json::parse(R"({
        "platforms": ["YouTube", 3, null, "TikTok"],
        "output_types": "Short Clip Candidates",
        "num_titles": "7",
        "output_language": 5,
        "style": null,
        "thumbnail_enabled": 1,
        "thumbnail_format": ["1:1 square"],
        "thumbnail_style": true,
        "extra_instructions": {"a": 1},
        "name": "ignored"
    })"));
    EXPECT_EQ(settings.platforms, (std::vector<std::string>{"YouTube", "TikTok"}));
    EXPECT_EQ(settings.output_types, (std::vector<std::string>{"Short Clip Candidates"}));
    EXPECT_EQ(settings.num_titles, 7);
    EXPECT_EQ(settings.output_language, "5");
    EXPECT_EQ(settings.style, "Viral");
    EXPECT_TRUE(settings.thumbnail_enabled);
    EXPECT_EQ(settings.thumbnail_format, "16:9 YouTube thumbnail");
    EXPECT_EQ(settings.thumbnail_style, "Viral YouTube");
    EXPECT_EQ(settings.extra_instructions, "");
    EXPECT_FALSE(settings.to_dict().contains("name"));

    // num_titles keeps any whole value, also below the page's bounds; fractions are truncated.
    EXPECT_EQ(ContentSettings::from_dict(json::Json::parse(R"({"num_titles": 0})")).num_titles, 0);
    EXPECT_EQ(ContentSettings::from_dict(json::Json::parse(R"({"num_titles": 4.8})")).num_titles,
              4);
    EXPECT_EQ(ContentSettings::from_dict(json::Json::parse(R"({"num_titles": "x"})")).num_titles,
              3);
    EXPECT_EQ(ContentSettings::from_dict(json::Json::parse(R"({"platforms": 1})")).platforms,
              std::vector<std::string>{"YouTube"});
    // A top-level value that is not an object is accepted as well and gives the defaults
    // throughout.
    EXPECT_EQ(ContentSettings::from_dict(json::Json::array()).to_dict(),
              ContentSettings{}.to_dict());
}

}  // namespace
}  // namespace clipwise::content
