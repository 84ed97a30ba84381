#include "core/clips/clip_style.h"

#include <gtest/gtest.h>

namespace clipwise::clips {
namespace {

TEST(ClipStyle, RoundTripsAndReadsBadValuesAsDefaults) {
    ClipStyle style;
    style.name = "Mine";
    style.font = "DejaVu Serif";
    style.font_size = 90;
    style.box = true;
    style.position = CaptionPosition::Top;
    style.words_per_caption = 2;
    style.show_speakers = true;
    EXPECT_EQ(ClipStyle::from_dict(style.to_dict()), style);

    const ClipStyle defaults;
    const struct {
        const char* key;
        json::Json value;
    } bad[] = {
        {"font_size", 5},         {"font_size", "90"},
        {"outline", -1},          {"box_opacity", 101},
        {"words_per_caption", 0}, {"words_per_caption", 9},
        {"text_colour", "red"},   {"text_colour", "#12345"},
        {"highlight_colour", 7},  {"position", "left"},
        {"font", "  "},           {"bold", "yes"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(std::string(c.key) + " = " + json::dump(c.value));
        json::Json stored = json::Json::object();
        stored[c.key] = c.value;
        stored["unknown"] = true;
        EXPECT_EQ(ClipStyle::from_dict(stored), defaults);
    }
    EXPECT_EQ(ClipStyle::from_dict(json::Json::array()), defaults);
}

TEST(ClipStyle, UserPresetsComeFirstAndNamesIgnoreCase) {
    const json::Json stored = json::parse(R"([
        {"name": "bold", "font_size": 100},
        {"name": "Neon", "text_colour": "#00FFAA"},
        {"font_size": 50},
        "not a style"
    ])")
                                  .value();
    const auto user = user_clip_styles(stored);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(find_clip_style("BOLD", user)->font_size, 100);
    EXPECT_EQ(find_clip_style("neon", user)->text_colour, "#00FFAA");
    EXPECT_EQ(find_clip_style("Boxed", user)->box, true);
    EXPECT_FALSE(find_clip_style("Fancy", user));
    EXPECT_TRUE(user_clip_styles(json::Json::object()).empty());
}

TEST(ClipStyle, ColoursAreWrittenAsAssWritesThem) {
    EXPECT_EQ(ass_colour("#FF8000"), "&H000080FF");
    EXPECT_EQ(ass_colour("#ff8000", 255), "&HFF0080FF");
    EXPECT_EQ(ass_colour("#102030", 128), "&H80302010");
    EXPECT_FALSE(ass_colour("FF8000"));
}

}  // namespace
}  // namespace clipwise::clips
