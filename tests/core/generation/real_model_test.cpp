// One generation on a real small instruct model (SmolLM2-135M-Instruct, fetched by the set-up)
// with the runner the build placed: the answer, constrained by the answer grammar, must give a
// complete record whose chapters a video platform accepts. A short transcript keeps it quick.

#include <gtest/gtest.h>

#include "core/generation/generator.h"
#include "core/net/file_digest.h"
#include "test_support/chapter_checks.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

TEST(GenerateOnARealModel, ConstrainedAnswerGivesACompleteAcceptableRecord) {
    const fs::path model = CLIPWISE_TEST_SMOLLM2_GGUF;
    ASSERT_TRUE(fs::is_regular_file(fs::path(CLIPWISE_TEST_RUNNER_DIR) / "llama-cli"))
        << "run scripts/setup";
    ASSERT_TRUE(fs::is_regular_file(model))
        << "the SmolLM2 test model is missing; run scripts/setup";
    test_support::ScopedUserData user_data;

    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.seed = 7;  // repeatable sampling
    // One thread: the suite runs tests side by side, and the runner's threads wait for each
    // other at every step, which on shared cores costs far more than the second thread gains.
    config.threads = 1;
    const Transcript talk = test_support::talk_transcript({.minutes = 3});
    // YouTube copy with chapters: titles, description, hashtags, chapters, calls to action.
    content::ContentSettings settings;
    settings.output_types = {"YouTube Chapters"};
    settings.num_chapters = 5;
    std::vector<std::string> stages;
    const GeneratedOutputs outputs =
        generate(talk, settings, runner_complete(named_model_file(model), config, {}, "cpu"),
                 nullptr, std::nullopt, [&](const std::string& stage) { stages.push_back(stage); });

    EXPECT_EQ(outputs.youtube_titles.size(), 3u);
    for (const std::string& title : outputs.youtube_titles) {
        EXPECT_FALSE(title.empty());
    }
    EXPECT_EQ(outputs.hashtags.size(), 10u);
    EXPECT_FALSE(outputs.youtube_description.empty());
    EXPECT_FALSE(outputs.chapters.empty());
    EXPECT_EQ(test_support::platform_chapter_faults(outputs.chapters, talk),
              std::vector<std::string>{});
    EXPECT_EQ(outputs.model_name, "SmolLM2-135M-Instruct.Q4_1.gguf");
    EXPECT_EQ(outputs.model_sha256, net::sha256_file(model));
    EXPECT_EQ(outputs.ai_model_version, outputs.model_sha256);
    // The grammar holds the answer to the expected shape: no retry was needed.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), STAGE_RETRYING), 0) << [&] {
        std::string all;
        for (const std::string& warning : outputs.warnings) {
            all += warning + "\n";
        }
        return all;
    }();
}

}  // namespace
}  // namespace clipwise::generation
