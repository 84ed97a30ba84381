#include "core/generation/output_cards.h"

#include <gtest/gtest.h>

namespace clipwise::generation {
namespace {

const char* const kCards[] = {"youtube_titles",     "youtube_description",
                              "shorts_hooks",       "tiktok_captions",
                              "instagram_captions", "hashtags",
                              "chapters",           "ctas",
                              "thumbnail_prompt",   "shorts_ideas"};

std::map<std::string, std::string> cards_of(const GeneratedOutputs& outputs) {
    std::map<std::string, std::string> texts;
    for (const char* key : kCards) {
        texts[key] = card_text(outputs, key);
    }
    return texts;
}

// Whatever a field holds (bars, backslashes, one at the very end, letters beyond ASCII, empty
// parts), its card reads back to the same field.
TEST(OutputCards, EveryFieldReadsBackFromItsCard) {
    GeneratedOutputs outputs;
    outputs.youtube_titles = {"Rye | flour", "Ends in \\", "Zoë's «Brot»"};
    outputs.youtube_description = "Line one\nLine two | with a bar";
    outputs.hashtags = {"#rye", "#brot_backen"};
    outputs.ctas = {"Subscribe"};
    outputs.chapters = {
        {"00:00:00", "Intro | welcome \\ hello"}, {"00:01:30", "Ends in \\"}, {"00:02:00", ""}};
    outputs.shorts_ideas = {
        {"00:00:05", "00:00:25", "Never | skip", "Why \\ this", "", "Text\\", {"TikTok", "X"}, 7},
        {"00:01:00", "00:01:20", "Hook", "Why", "Caption", "On screen", {}, 0}};
    const GeneratedOutputs back = read_cards(cards_of(outputs));
    EXPECT_EQ(back.youtube_titles, outputs.youtube_titles);
    EXPECT_EQ(back.youtube_description, outputs.youtube_description);
    EXPECT_EQ(back.hashtags, outputs.hashtags);
    EXPECT_EQ(back.ctas, outputs.ctas);
    EXPECT_EQ(back.chapters, outputs.chapters);
    EXPECT_EQ(back.shorts_ideas, outputs.shorts_ideas);
    EXPECT_EQ(card_text(outputs, "chapters"),
              "00:00:00 | Intro \\| welcome \\\\ hello\n00:01:30 | Ends in \\\\\n00:02:00 | ");
    EXPECT_EQ(card_text(outputs, "no_such_card"), "");
}

// Hand-typed cards are read leniently: blank lines and outer space go, Windows line ends too,
// a chapter without a time starts at 0, a clip idea of fewer than eight parts is hook and
// caption, and the confidence is the first ASCII number, at most 10.
TEST(OutputCards, HandTypedCardsAreReadLeniently) {
    const GeneratedOutputs read = read_cards({
        {"youtube_titles", "  First \r\n\n\t\nSecond\u00a0"},
        {"chapters", " | Only a label\r\n00:03:00|Three\n"},
        {"shorts_ideas",
         "Just a hook | cap | more\n"
         "a|b|c|d|e|f| TikTok, ,X |12/10\n"
         "a|b|c|d|e|f|g|no digits\n"
         "a|b|c|d|e|f|g|\u0663, so 4 of ten\n"
         "a|b|c|d|e|f|g|99999999999999999999999\n"},
    });
    EXPECT_EQ(read.youtube_titles, (std::vector<std::string>{"First", "Second"}));
    ASSERT_EQ(read.chapters.size(), 2u);
    EXPECT_EQ(read.chapters[0], (Chapter{"00:00:00", "Only a label"}));
    EXPECT_EQ(read.chapters[1], (Chapter{"00:03:00", "Three"}));
    ASSERT_EQ(read.shorts_ideas.size(), 5u);
    EXPECT_EQ(read.shorts_ideas[0].hook, "Just a hook");
    EXPECT_EQ(read.shorts_ideas[0].caption, "cap | more");
    EXPECT_EQ(read.shorts_ideas[1].best_platforms, (std::vector<std::string>{"TikTok", "X"}));
    EXPECT_EQ(read.shorts_ideas[1].confidence, 10);
    EXPECT_EQ(read.shorts_ideas[2].confidence, 0);
    EXPECT_EQ(read.shorts_ideas[3].confidence, 4);
    EXPECT_EQ(read.shorts_ideas[4].confidence, 10);
}

// A record edited on its cards keeps where it came from and always asks for a review; its
// identity is the caller's to give.
TEST(OutputCards, AnEditedRecordKeepsItsProvenance) {
    GeneratedOutputs base;
    base.warnings = {"w"};
    base.model_id = "smollm2";
    base.model_name = "SmolLM2";
    base.model_path = "/m.gguf";
    base.model_sha256 = "ab";
    base.runner_version = "b1";
    base.settings = json::Json::object({{"platforms", 2}});
    base.inference_settings = json::Json::object({{"temperature", 0.2}});
    base.transcript_coverage = json::Json::object({{"chapters", 0.75}});
    base.prompt_version = "p3";
    base.transcript_revision = "r1";
    base.ai_generated = false;
    base.ai_model = "a";
    base.ai_model_version = "v";
    base.generated_at = "2026-12-18T10:00:00";
    base.device_mode = "cpu";
    base.source_transcript_revision = "r0";
    base.human_review_required = false;
    base.generation_id = "g1";
    base.created = "2026-12-18T10:00:01";

    GeneratedOutputs edited = read_cards(cards_of(base));
    carry_provenance(edited, base);
    GeneratedOutputs expected = base;
    expected.human_review_required = true;
    expected.generation_id = edited.generation_id;
    expected.created = edited.created;
    EXPECT_EQ(edited.to_dict(), expected.to_dict());
    EXPECT_NE(edited.generation_id, "g1");
}

}  // namespace
}  // namespace clipwise::generation
