#include "core/clips/clip_style.h"

#include <QString>

#include <cstdio>

#include "core/base/text.h"

namespace clipwise::clips {

namespace {

bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    for (char c : text.substr(1)) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !letter) {
            return false;
        }
    }
    return true;
}

std::string read_colour(const json::Json& data, std::string_view key, std::string fallback) {
    const std::string stored = text::trim(json::get_string(data, key));
    return is_hex_colour(stored) ? stored : fallback;
}

int read_bounded(const json::Json& data, std::string_view key, int fallback, int low, int high) {
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number()) {
        return fallback;
    }
    const double value = it->get<double>();
    if (!(value >= low && value <= high)) {
        return fallback;
    }
    return static_cast<int>(value);
}

ClipStyle boxed_style() {
    ClipStyle style;
    style.name = "Boxed";
    style.font_size = 68;
    style.highlight_colour = "#4CE0FF";
    style.outline = 18;
    style.box = true;
    style.box_colour = "#101010";
    style.box_opacity = 75;
    return style;
}

ClipStyle minimal_style() {
    ClipStyle style;
    style.name = "Minimal";
    style.font_size = 60;
    style.bold = false;
    style.highlight_colour = "#FFFFFF";
    style.text_colour = "#D8D8D8";
    style.outline = 3;
    style.words_per_caption = 5;
    return style;
}

}  // namespace

std::optional<CaptionPosition> parse_caption_position(std::string_view text) {
    const std::string lower = text::to_lower(text::trim(text));
    if (lower == "bottom") {
        return CaptionPosition::Bottom;
    }
    if (lower == "middle") {
        return CaptionPosition::Middle;
    }
    if (lower == "top") {
        return CaptionPosition::Top;
    }
    return std::nullopt;
}

std::string caption_position_name(CaptionPosition position) {
    switch (position) {
        case CaptionPosition::Middle:
            return "middle";
        case CaptionPosition::Top:
            return "top";
        case CaptionPosition::Bottom:
            break;
    }
    return "bottom";
}

json::Json ClipStyle::to_dict() const {
    json::Json data = json::Json::object();
    data["name"] = name;
    data["font"] = font;
    data["font_size"] = font_size;
    data["bold"] = bold;
    data["text_colour"] = text_colour;
    data["highlight_colour"] = highlight_colour;
    data["outline_colour"] = outline_colour;
    data["outline"] = outline;
    data["box"] = box;
    data["box_colour"] = box_colour;
    data["box_opacity"] = box_opacity;
    data["position"] = caption_position_name(position);
    data["words_per_caption"] = words_per_caption;
    data["show_speakers"] = show_speakers;
    return data;
}

ClipStyle ClipStyle::from_dict(const json::Json& data) {
    ClipStyle style;
    if (!data.is_object()) {
        return style;
    }
    style.name = text::trim(json::get_string(data, "name", style.name));
    const std::string font = text::trim(json::get_string(data, "font", style.font));
    style.font = font.empty() ? style.font : font;
    style.font_size = read_bounded(data, "font_size", style.font_size, 12, 200);
    style.bold = json::get_bool(data, "bold", style.bold);
    style.text_colour = read_colour(data, "text_colour", style.text_colour);
    style.highlight_colour = read_colour(data, "highlight_colour", style.highlight_colour);
    style.outline_colour = read_colour(data, "outline_colour", style.outline_colour);
    style.outline = read_bounded(data, "outline", style.outline, 0, 40);
    style.box = json::get_bool(data, "box", style.box);
    style.box_colour = read_colour(data, "box_colour", style.box_colour);
    style.box_opacity = read_bounded(data, "box_opacity", style.box_opacity, 0, 100);
    style.position =
        parse_caption_position(json::get_string(data, "position")).value_or(style.position);
    style.words_per_caption =
        read_bounded(data, "words_per_caption", style.words_per_caption, 1, 8);
    style.show_speakers = json::get_bool(data, "show_speakers", style.show_speakers);
    return style;
}

const std::vector<ClipStyle>& builtin_clip_styles() {
    static const std::vector<ClipStyle> styles = {ClipStyle{}, boxed_style(), minimal_style()};
    return styles;
}

std::vector<ClipStyle> user_clip_styles(const json::Json& stored) {
    std::vector<ClipStyle> styles;
    if (!stored.is_array()) {
        return styles;
    }
    for (const auto& entry : stored) {
        if (!entry.is_object() || text::trim(json::get_string(entry, "name")).empty()) {
            continue;
        }
        styles.push_back(ClipStyle::from_dict(entry));
    }
    return styles;
}

std::optional<ClipStyle> find_clip_style(std::string_view name,
                                         const std::vector<ClipStyle>& user_styles) {
    const QString wanted = QString::fromStdString(text::trim(name));
    for (const auto* list : {&user_styles, &builtin_clip_styles()}) {
        for (const auto& style : *list) {
            if (QString::fromStdString(style.name).compare(wanted, Qt::CaseInsensitive) == 0) {
                return style;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> ass_colour(std::string_view hex, int alpha) {
    if (!is_hex_colour(hex)) {
        return std::nullopt;
    }
    const std::string rr(hex.substr(1, 2));
    const std::string gg(hex.substr(3, 2));
    const std::string bb(hex.substr(5, 2));
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "&H%02X", alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
    return QString::fromStdString(std::string(prefix) + bb + gg + rr).toUpper().toStdString();
}

}  // namespace clipwise::clips
