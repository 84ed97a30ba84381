#include "core/generation/streamed_answer.h"

#include <gtest/gtest.h>

namespace clipwise::generation {
namespace {

using json::Json;

// An answer as the runner streams it: an echo line before it, texts holding commas, braces,
// brackets and escaped quotes, nested lists and objects, and the runner's speed line after it.
const std::string kStreamed =
    "> prompt ... (truncated)\n\n"
    "{\"youtube_titles\": [\"Rye, {flour} and [water]\", \"A \\\"quoted\\\" \\\\ title\"],\n"
    " \"youtube_description\": \"Feed the starter, then wait.\",\n"
    " \"chapters\": [{\"time\": \"00:00:00\", \"label\": \"Start, here\"},"
    " {\"time\": \"00:01:00\", \"label\": \"}\"}],\n"
    " \"ctas\": [],\n"
    " \"thumbnail_prompt\": \"A loaf\"}\n"
    "\n[ Prompt: 70.1 t/s | Generation: 11.2 t/s ]\n";

TEST(StreamedAnswer, EveryPrefixGivesTheFieldsCompleteSoFar) {
    const Json whole = complete_answer_fields(kStreamed);
    const std::vector<std::string> order = {"youtube_titles", "youtube_description", "chapters",
                                            "ctas", "thumbnail_prompt"};
    ASSERT_EQ(whole.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(std::next(whole.begin(), static_cast<std::ptrdiff_t>(i)).key(), order[i]);
    }
    EXPECT_EQ(whole["youtube_titles"][1], "A \"quoted\" \\ title");
    EXPECT_EQ(whole["chapters"][1]["label"], "}");

    // Cut anywhere: a field is there once its value is complete, and then as it will stay.
    std::size_t known = 0;
    for (std::size_t cut = 0; cut <= kStreamed.size(); ++cut) {
        const Json fields = complete_answer_fields(std::string_view(kStreamed).substr(0, cut));
        ASSERT_GE(fields.size(), known) << cut;
        known = fields.size();
        std::size_t i = 0;
        for (const auto& [key, value] : fields.items()) {
            ASSERT_EQ(key, order[i++]) << cut;
            EXPECT_EQ(value, whole[key]) << cut;
        }
    }
    // The last field is complete only when the object closes.
    const std::size_t close = kStreamed.find("\"A loaf\"}") + 8;
    EXPECT_EQ(complete_answer_fields(std::string_view(kStreamed).substr(0, close)).size(), 4u);
    EXPECT_EQ(complete_answer_fields(std::string_view(kStreamed).substr(0, close + 1)).size(), 5u);
}

TEST(StreamedAnswer, NothingCompleteYet) {
    for (const char* partial : {"", "loading the model", "{", "{\"youtube_titles\": [\"a\",",
                                "{\"youtube_titles\"", "[1, 2]"}) {
        EXPECT_EQ(complete_answer_fields(partial), Json::object()) << partial;
    }
    // A member that is not valid JSON is skipped; the ones around it stay.
    EXPECT_EQ(complete_answer_fields("{\"a\": 1, \"b\": nope, \"c\": [2]}"),
              (Json{{"a", 1}, {"c", {2}}}));
}

}  // namespace
}  // namespace clipwise::generation
