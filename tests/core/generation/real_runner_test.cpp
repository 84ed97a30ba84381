// The llama.cpp runner that the build placed in its resource folder "llama", run for real on the
// tiny GGUF model that tests/support/make_tiny_gguf.py generates (it answers any prompt with
// {"status":"ready"}): everything about a completion that the real runner shows on demand.

#include <gtest/gtest.h>

#include "core/generation/runner_receipts.h"
#include "core/generation/runner_runtime.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

const fs::path kRunnerDir = CLIPWISE_TEST_RUNNER_DIR;
const fs::path kTinyModel = CLIPWISE_TEST_TINY_GGUF;

// Greedy decoding with a fixed seed in a small context: the tiny model's answer is fixed.
RunnerConfig greedy_config(int ctx_size) {
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.ctx_size = ctx_size;
    config.max_tokens = 32;
    config.temperature = 0.0;
    config.seed = 1;
    return config;
}

class RealRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kRunnerDir / "llama-cli"))
            << "no llama.cpp runner was placed in " << kRunnerDir << "; run scripts/setup";
        ASSERT_TRUE(fs::is_regular_file(kTinyModel))
            << "the tiny GGUF model was not generated; run scripts/setup";
    }
    test_support::ScopedUserData user_data_;
};

TEST_F(RealRunnerTest, PlacedFolderIsFoundAndValidatedLikeAnInstalledOne) {
    const RunnerEnvironment env = RunnerEnvironment::current();
    EXPECT_EQ(find_validated_runner("cpu", env), fs::canonical(kRunnerDir / "llama-cli"));
    EXPECT_EQ(find_validated_runner("auto", env), fs::canonical(kRunnerDir / "llama-cli"));
    EXPECT_FALSE(find_validated_runner("gpu", env));
    EXPECT_TRUE(validate_runner_receipt(kRunnerDir, "cpu"));
    EXPECT_EQ(runner_fingerprint(), runner_manifest_fingerprint("cpu"));
    const json::Json info = runner_info("auto", env);
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["device"], "CPU");

    // A copy with one extra file is refused until the file is gone again.
    const fs::path copy = user_data_.path() / "runtime" / "llama";
    fs::create_directories(copy.parent_path());
    fs::copy(kRunnerDir, copy);
    EXPECT_TRUE(validate_runner_receipt(copy, "cpu"));
    fs::copy_file(kRunnerDir / "llama-cli", copy / "llama-cli.bak");
    EXPECT_FALSE(validate_runner_receipt(copy, "cpu"));
    fs::remove(copy / "llama-cli.bak");
    EXPECT_TRUE(validate_runner_receipt(copy, "cpu"));
}

TEST_F(RealRunnerTest, AcceptsTheCommandLineAndAnswersAfterTheEcho) {
    // The prompt holds JSON of its own, which must not come back as the answer.
    const std::string prompt = "Return JSON like {\"status\": \"example\"}.\nNothing else.";
    const std::string answer = run_completion(prompt, kTinyModel, greedy_config(1024));
    EXPECT_TRUE(answer.starts_with("{\"status\":\"ready\"}")) << answer;
    EXPECT_EQ(answer.find("example"), std::string::npos) << answer;
}

TEST_F(RealRunnerTest, APromptLongerThanTheContextFailsWithTheRunnersOwnLine) {
    // The runner refuses with an error line on standard output and exit status 0.
    const std::string prompt(2000, 'x');  // this model reads one token per byte
    std::string message;
    try {
        run_completion(prompt, kTinyModel, greedy_config(256));
    } catch (const GenerationError& error) {
        message = error.what();
    }
    EXPECT_TRUE(message.starts_with("Local generation failed:\nError: request (")) << message;
    EXPECT_TRUE(message.ends_with(
        " tokens) exceeds the available context size (256 tokens), try increasing it"))
        << message;
}

}  // namespace
}  // namespace clipwise::generation
