/*
 * Checks how generated-output records are read from JSON, written back and summed up as
 * provenance. The readers take stored values of the wrong type without failing: they convert,
 * clamp, drop or replace them, each field by its own rule. Writing must then give back a record
 * equal to the one it came from, with its keys in a fixed order. Each test builds its own records,
 * so no state or order of running links them.
 */
#include "core/generation/output_records.h"

#include <regex>

#include <gtest/gtest.h>

namespace clipwise::generation {
namespace {

TEST(ShortIdeaReader, ConfidenceIsTruncatedParsedAndClamped) {
    const std::vector<std::pair<Json, int>> cases = {
        {14, 10},    {-3, 0},
        {7.9, 7},    {"high", 0},
        {"7", 7},    {" 4 ", 4},
        {"7.5", 0},  {-0.5, 0},
        {true, 1},   {nullptr, 0},
        {"", 0},     {Json::array(), 0},
        {1e300, 10}, {"99999999999999999999", 10},
        {3, 3},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(ShortIdea::from_dict(Json{{"confidence", stored}}).confidence, expected)
            << stored.dump();
    }
    EXPECT_EQ(ShortIdea::from_dict(Json::object()).confidence, 0);
}

// Text is split at commas and each piece trimmed, so the blank middle piece of the first case
// disappears. In a list the number 5 turns into text while null is dropped. An object or a bare
// number gives no platforms.
TEST(ShortIdeaReader, PlatformsFromTextOrList) {
    const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
        {"TikTok, , YouTube Shorts", {"TikTok", "YouTube Shorts"}},
        {" Instagram Reels ", {"Instagram Reels"}},
        // List items are kept as they are, only blank ones are dropped.
        {Json::array({" TikTok", "  ", 5, nullptr}), {" TikTok", "5"}},
        {Json{{"a", 1}}, {}},
        {3, {}},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(ShortIdea::from_dict(Json{{"best_platforms", stored}}).best_platforms, expected)
            << stored.dump();
    }
}

TEST(ShortIdeaReader, NonTextValuesBecomeText) {
    auto idea = ShortIdea::from_dict(Json{{"start", 12}, {"hook", true}, {"caption", nullptr}});
    EXPECT_EQ(idea.start, "12");
    EXPECT_EQ(idea.hook, "true");
    EXPECT_EQ(idea.caption, "");
    EXPECT_EQ(idea.end, "");
    // A chapter without a time starts at zero, but a numeric time is only turned into text: 90
    // stays "90" and does not become 00:01:30.
    EXPECT_EQ(Chapter::from_dict(Json::object()).time, "00:00:00");
    EXPECT_EQ(Chapter::from_dict(Json{{"time", 90}, {"label", "Intro"}}), (Chapter{"90", "Intro"}));
}

// This reader is stricter than the one for short ideas: the number 2 among the hashtags is dropped
// and model_id 42 is replaced, where a short idea would turn a number into text.
TEST(GeneratedOutputsReader, ReplacesValuesOfTheWrongType) {
    const Json stored = {
        {"hashtags", Json::array({"#one", 2, "#three", nullptr})},
        {"ctas", Json{{"not", "a list"}}},
        {"warnings", "single text"},
        {"settings", Json::array({1, 2})},
        {"inference_settings", Json{{"threads", 4}}},
        {"chapters", Json::array({Json{{"time", "00:01:00"}, {"label", "A"}}, "x", 5})},
        {"shorts_ideas", "nope"},
        {"model_id", 42},
        {"youtube_description", Json::array()},
        {"human_review_required", false},
        {"unknown_key", "ignored"},
    };
    auto outputs = GeneratedOutputs::from_dict(stored);
    EXPECT_EQ(outputs.hashtags, (std::vector<std::string>{"#one", "#three"}));
    EXPECT_TRUE(outputs.ctas.empty());
    EXPECT_TRUE(outputs.warnings.empty());
    EXPECT_EQ(outputs.settings, Json::object());
    EXPECT_EQ(outputs.inference_settings, (Json{{"threads", 4}}));
    // An assertion that stops the test, because the next line indexes the first chapter.
    ASSERT_EQ(outputs.chapters.size(), 1u);
    EXPECT_EQ(outputs.chapters[0].label, "A");
    EXPECT_TRUE(outputs.shorts_ideas.empty());
    EXPECT_EQ(outputs.model_id, "");
    EXPECT_EQ(outputs.youtube_description, "");
    // A missing flag reads as true, so false here shows that the stored value was used.
    EXPECT_FALSE(outputs.human_review_required);
    EXPECT_FALSE(outputs.to_dict().contains("unknown_key"));
}

TEST(GeneratedOutputsReader, MissingFieldsTakeFreshDefaults) {
    // 12 + 1 + 3 + 1 + 15 makes 32 lowercase hex digits: a random (version 4) UUID without its
    // hyphens.
    const std::regex id_pattern("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    const std::regex time_pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)");
    auto first = GeneratedOutputs::from_dict(Json::object());
    auto second = GeneratedOutputs::from_dict(Json("not an object"));
    EXPECT_TRUE(std::regex_match(first.generation_id, id_pattern)) << first.generation_id;
    EXPECT_NE(first.generation_id, second.generation_id);
    EXPECT_TRUE(std::regex_match(first.created, time_pattern)) << first.created;
    // Two separate clock readings could fall in different seconds, so both fields must share one.
    EXPECT_EQ(first.generated_at, first.created);
    EXPECT_TRUE(first.ai_generated);
    EXPECT_TRUE(first.human_review_required);
}

// The umlaut and the line break test the text form. A confidence of 8 lies inside the clamp; 14
// would be read back as 10 and break the equality.
GeneratedOutputs filled_record() {
    GeneratedOutputs outputs;
    outputs.youtube_titles = {"Title ü", "Two"};
    outputs.youtube_description = "Line one\nLine two";
    outputs.hashtags = {"#a"};
    outputs.chapters = {{"00:00:00", "Start"}, {"00:05:10", "Middle"}};
    outputs.shorts_ideas = {{"00:01:00",
                             "00:01:30",
                             "Hook",
                             "Why",
                             "Cap",
                             "On screen",
                             {"TikTok", "YouTube Shorts"},
                             8}};
    outputs.warnings = {"check the hook"};
    outputs.model_id = "qwen3-4b";
    outputs.settings = Json{{"tone", "casual"}, {"length", 3}};
    outputs.inference_settings = Json{{"temperature", 0.6}, {"device_mode", "cpu"}};
    outputs.transcript_coverage = Json{{"sent_chars", 100}};
    // The opposite of the default for a missing key, so losing this field on the way would show.
    outputs.ai_generated = false;
    outputs.edited_at = "2026-07-23T10:15:00+00:00";
    return outputs;
}

TEST(GeneratedOutputsJson, RoundTripsAndKeepsFieldOrder) {
    const auto original = filled_record();
    const Json written = original.to_dict();
    EXPECT_EQ(GeneratedOutputs::from_dict(written), original);
    // And through the text form as stored in a project file.
    EXPECT_EQ(GeneratedOutputs::from_dict(*json::parse(json::dump(written))), original);

    // Sorted keys would put "chapters" before "youtube_titles", so these checks fail if the JSON
    // type stops keeping insertion order. A new field changes the count and may shift the
    // positions below.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys.front(), "youtube_titles");
    EXPECT_EQ(keys[7], "chapters");
    EXPECT_EQ(keys[16], "settings");
    EXPECT_EQ(keys.back(), "human_review_required");
    std::vector<std::string> idea_keys;
    for (const auto& [key, value] : written["shorts_ideas"][0].items()) {
        idea_keys.push_back(key);
    }
    EXPECT_EQ(idea_keys,
              (std::vector<std::string>{"start", "end", "hook", "why_it_works", "caption",
                                        "on_screen_text", "best_platforms", "confidence"}));
}

TEST(GeneratedOutputsProvenance, FallsBackFieldByField) {
    GeneratedOutputs outputs;
    outputs.model_name = "Qwen3-4B (Q4_K_M)";
    outputs.model_id = "qwen3-4b";
    outputs.runner_version = "b9888";
    outputs.generated_at = "";
    outputs.created = "2026-07-23T10:15:00+00:00";
    outputs.inference_settings = Json{{"device_mode", "gpu"}};
    outputs.transcript_revision = "0123456789abcdef";
    // Provenance still reports true below: this flag of the record does not switch off the review
    // notice there.
    outputs.human_review_required = false;

    const Json expected = {
        {"ai_generated", true},         {"ai_model", "Qwen3-4B (Q4_K_M)"},
        {"ai_model_version", "b9888"},  {"generated_at", "2026-07-23T10:15:00+00:00"},
        {"device_mode", "gpu"},         {"source_transcript_revision", "0123456789abcdef"},
        {"human_review_required", true}};
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(json::dump(outputs.provenance_dict()), json::dump(expected));

    // Now the more specific fields are filled while the fallbacks keep their values, which shows
    // precedence: the model digest wins over runner version "b9888", and device_mode "cpu" over
    // the "gpu" in the inference settings.
    outputs.ai_model = "Shown model";
    outputs.model_sha256 = std::string(64, 'a');
    outputs.device_mode = "cpu";
    outputs.source_transcript_revision = "fedcba9876543210";
    const Json provenance = outputs.provenance_dict();
    EXPECT_EQ(provenance["ai_model"], "Shown model");
    EXPECT_EQ(provenance["ai_model_version"], std::string(64, 'a'));
    EXPECT_EQ(provenance["device_mode"], "cpu");
    EXPECT_EQ(provenance["source_transcript_revision"], "fedcba9876543210");
}

}  // namespace
}  // namespace clipwise::generation
