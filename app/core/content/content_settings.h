#pragma once

// What publishing content the user wants: platforms, optional outputs, counts, language, style
// and thumbnail options. Filled by the prompt page, stored in presets and projects, read by
// the master prompt and the local generator. Values are stored and sent to models in English
// whatever the interface language.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"

namespace clipwise::content {

inline constexpr std::array<std::string_view, 7> PLATFORMS = {
    "YouTube", "TikTok", "Instagram", "X", "Facebook", "Podcast", "Other"};
inline constexpr std::array<std::string_view, 2> OUTPUT_TYPES = {"YouTube Chapters",
                                                                 "Short Clip Candidates"};
inline constexpr std::array<std::string_view, 7> STYLE_PRESETS = {"Viral",
                                                                  "Informative",
                                                                  "Serious",
                                                                  "Aggressive / click-focused",
                                                                  "Professional agency style",
                                                                  "YouTube SEO",
                                                                  "Shortform aggressive"};
inline constexpr std::array<std::string_view, 3> THUMB_FORMATS = {
    "16:9 YouTube thumbnail", "9:16 TikTok/Reels cover", "1:1 square"};
inline constexpr std::array<std::string_view, 6> THUMB_STYLES = {
    "Viral YouTube", "Clean Professional", "Dramatic", "Documentary", "Tech / AI", "Podcast Cover"};

inline constexpr std::string_view SAME_AS_SOURCE = "Same as source";
inline constexpr std::string_view YOUTUBE_CHAPTERS = "YouTube Chapters";
inline constexpr std::string_view SHORT_CLIP_CANDIDATES = "Short Clip Candidates";

struct ContentSettings {
    std::vector<std::string> platforms = {"YouTube"};
    std::vector<std::string> output_types = {"YouTube Chapters", "Short Clip Candidates"};
    int num_chapters = 10;
    int num_titles = 3;
    int num_hashtag_sets = 10;
    std::string output_language = "Same as source";
    std::string style = "Viral";
    bool thumbnail_enabled = false;
    std::string thumbnail_format = "16:9 YouTube thumbnail";
    std::string thumbnail_style = "Viral YouTube";
    std::string extra_instructions;

    bool wants_output(std::string_view output_type) const;

    // All eleven fields in field order.
    json::Json to_dict() const;

    // Settings from a stored map (anything that is not an object gives the defaults). Keys
    // that name no field are ignored; missing fields take their defaults.
    //
    // `num_chapters` and `num_hashtag_sets`: missing, null, 0, false or empty gives 10; a
    // number is truncated toward zero, a text holding an integer is parsed; anything that
    // does not convert gives 10; the result is raised to at least 10.
    //
    // Values of the wrong JSON type in the other fields:
    // - `num_titles`: a fractional number is truncated, a text holding an integer is parsed,
    //   anything else gives the default (3); any whole value is kept as stored.
    // - text fields: a number is taken in its written form ("5", "2.5"); anything else that is
    //   not text gives the default.
    // - `thumbnail_enabled`: a number counts as true when it is not 0; anything else that is
    //   not a boolean gives false.
    // - `platforms`, `output_types`: text elements of an array are kept in order, other
    //   elements dropped; a lone text becomes a list of one; anything else gives the default.
    static ContentSettings from_dict(const json::Json& data);
};

}  // namespace clipwise::content
