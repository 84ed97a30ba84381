#pragma once

// What one local generation produced: the publishing copy, the review warnings raised while it
// was checked, and its provenance (model, runner, settings, transcript revision, time, device).
// Records convert to and from the JSON objects stored in projects; readers are tolerant.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"

namespace clipwise::generation {

using json::Json;

// One suggested short clip.
struct ShortIdea {
    std::string start;  // "HH:MM:SS"
    std::string end;    // "HH:MM:SS"
    std::string hook;
    std::string why_it_works;
    std::string caption;
    std::string on_screen_text;
    std::vector<std::string> best_platforms;
    int confidence = 0;  // 0..10

    Json to_dict() const;
    static ShortIdea from_dict(const Json& data);
    bool operator==(const ShortIdea&) const = default;
};

struct Chapter {
    std::string time = "00:00:00";
    std::string label;

    Json to_dict() const;
    static Chapter from_dict(const Json& data);
    bool operator==(const Chapter&) const = default;
};

struct GeneratedOutputs {
    std::vector<std::string> youtube_titles;
    std::string youtube_description;
    std::string thumbnail_prompt;
    std::vector<std::string> shorts_hooks;
    std::vector<std::string> tiktok_captions;
    std::vector<std::string> instagram_captions;
    std::vector<std::string> hashtags;
    std::vector<Chapter> chapters;
    std::vector<std::string> ctas;
    std::vector<ShortIdea> shorts_ideas;
    std::vector<std::string> warnings;
    std::string model_id;
    std::string model_name;
    std::string model_path;
    std::string model_sha256;
    std::string runner_version;
    Json settings = Json::object();
    Json inference_settings = Json::object();
    Json transcript_coverage = Json::object();
    std::string prompt_version;
    std::string transcript_revision;
    std::string created;
    std::string generation_id;
    std::string source_generation_id;
    std::string edited_at;
    bool ai_generated = true;
    std::string ai_model;
    std::string ai_model_version;
    std::string generated_at;
    std::string device_mode;
    std::string source_transcript_revision;
    bool human_review_required = true;

    // A fresh record: `created` and `generated_at` are now (UTC), `generation_id` is new.
    GeneratedOutputs();

    Json to_dict() const;
    static GeneratedOutputs from_dict(const Json& data);
    // The seven-key disclosure shown with generated copy and embedded in exports.
    Json provenance_dict() const;
    bool operator==(const GeneratedOutputs&) const = default;
};

inline constexpr std::array<std::string_view, 6> LIST_FIELDS = {
    "youtube_titles", "shorts_hooks", "tiktok_captions", "instagram_captions", "hashtags", "ctas"};
inline constexpr std::array<std::string_view, 2> TEXT_FIELDS = {"youtube_description",
                                                                "thumbnail_prompt"};

}  // namespace clipwise::generation
