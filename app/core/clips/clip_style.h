#pragma once

// How the captions of a rendered clip look: font, size, colours, outline or box, where they sit
// in the picture, how many words show at a time and whether speaker names show. A few presets
// are built in; presets of the user's own live in the settings map under "clip_styles", in the
// same JSON form, beside the content settings they go with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"

namespace clipwise::clips {

enum class CaptionPosition { Bottom, Middle, Top };

// "bottom", "middle", "top"; nullopt for anything else.
std::optional<CaptionPosition> parse_caption_position(std::string_view text);
std::string caption_position_name(CaptionPosition position);

// Colours are "#RRGGBB" texts as people write them.
struct ClipStyle {
    std::string name = "Bold";
    std::string font = "DejaVu Sans";
    int font_size = 76;  // pixels; every frame is at least 1080 pixels on its short side
    bool bold = true;
    std::string text_colour = "#FFFFFF";
    std::string highlight_colour = "#FFD400";  // the word being spoken
    std::string outline_colour = "#000000";
    int outline = 6;  // pixels around each letter; with a box, the box's padding
    bool box = false;
    std::string box_colour = "#000000";
    int box_opacity = 70;  // percent
    CaptionPosition position = CaptionPosition::Bottom;
    int words_per_caption = 3;
    bool show_speakers = false;

    json::Json to_dict() const;
    // Tolerant: keys that name no field are ignored; a missing field, a value of the wrong JSON
    // type, a colour that is not "#RRGGBB", an unknown position or a number out of its range
    // (font size 12-200, outline 0-40, opacity 0-100, words 1-8) takes the default. Anything
    // but an object gives the defaults.
    static ClipStyle from_dict(const json::Json& data);
    bool operator==(const ClipStyle&) const = default;
};

// The built-in presets, in the order the window lists them ("Bold" first: the default).
const std::vector<ClipStyle>& builtin_clip_styles();

// The user's presets stored in the settings map (key "clip_styles": an array of style objects);
// entries without a name are skipped.
std::vector<ClipStyle> user_clip_styles(const json::Json& stored);

// The preset called `name` (compared without regard to case) among the user's presets, then
// the built-in ones; nullopt when there is none.
std::optional<ClipStyle> find_clip_style(std::string_view name,
                                         const std::vector<ClipStyle>& user_styles);

// "#RRGGBB" as ASS writes a colour, "&HAABBGGRR" (`alpha` 0 is opaque, 255 invisible);
// nullopt for a text that is not "#RRGGBB".
std::optional<std::string> ass_colour(std::string_view hex, int alpha = 0);

}  // namespace clipwise::clips
