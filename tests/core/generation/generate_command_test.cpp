// `clipwise generate` as a batch user runs it: the real program, the llama.cpp runner placed by
// the build and the tiny GGUF model named with --model-file.

#include "cli/generate_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/atomic_file.h"
#include "core/generation/output_records.h"
#include "core/generation/runner_pins.h"
#include "core/generation/text_models.h"
#include "core/net/file_digest.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::cli {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Drives the generate command two ways: the first test starts the built program as a separate
// process with a real runner, and the others call run_generate in process through run(). The
// fixture writes a one-minute transcript before each test, and the shared streams hold what the
// latest run() printed. Exit codes tell the outcomes apart: 0 for success and help, 1 for a run
// that failed, 2 for wrong arguments.
class GenerateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        write_file_atomic(transcript_file_,
                          test_support::talk_transcript({.minutes = 1}).to_json());
    }

    // Both buffers are emptied first, so a check in a loop sees only the text of its own call and
    // cannot pass on a message left by the one before.
    int run(const std::vector<std::string>& arguments) {
        out_.str("");
        err_.str("");
        return run_generate(arguments, out_, err_);
    }

    test_support::ScopedUserData user_data_;
    test_support::TempDir dir_;
    // Members are initialised in the order they are declared, and this initialiser reads
    // dir_.path(), so dir_ has to stay above it.
    fs::path transcript_file_ = dir_.path() / "talk.json";
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(GenerateCommand, WritesACheckedGenerationWithTheRealRunner) {
    const fs::path tiny_model = CLIPWISE_TEST_TINY_GGUF;
    const fs::path settings_file = dir_.path() / "settings.json";
    // Two titles give a value to look for in the stored settings. YouTube Chapters is not among
    // the output types, and the record is expected to hold no chapters.
    write_file_atomic(settings_file,
                      R"({"platforms": ["YouTube"], "output_types": ["Short Clip Candidates"],
                          "num_titles": 2})");
    const fs::path output = dir_.path() / "generation.json";
    const auto result = test_support::run_clipwise(
        CLIPWISE_TEST_PROGRAM,
        {"generate", transcript_file_.string(), "--settings", settings_file.string(), "--device",
         "cpu", "--model-file", tiny_model.string(), "--no-grammar", "--output", output.string()},
        user_data_.path(), std::chrono::seconds(120));
    // The output file is read next, so a failed run must stop the test here, with the program's
    // own messages printed.
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("clipwise generate: validating_output"), std::string::npos);

    const Json stored = json::read_object_file(output);
    const auto outputs = generation::GeneratedOutputs::from_dict(stored);
    // The tiny model's answer holds nothing usable; the record is still complete and checked.
    EXPECT_EQ(outputs.shorts_ideas.size(), 3u);
    EXPECT_EQ(outputs.hashtags.size(), 10u);
    EXPECT_TRUE(outputs.chapters.empty());
    EXPECT_FALSE(outputs.warnings.empty());
    // The provenance describes the file that ran and the runner that answered.
    EXPECT_EQ(outputs.model_id, "");
    EXPECT_EQ(outputs.model_name, "tiny-ready.gguf");
    // The digest is computed from the file at test time, so replacing the tiny model needs no new
    // constant here.
    EXPECT_EQ(outputs.model_sha256, net::sha256_file(tiny_model));
    // The canonical path is absolute with symbolic links resolved, so it names the same file from
    // any working directory.
    EXPECT_EQ(outputs.model_path, fs::canonical(tiny_model).string());
    EXPECT_EQ(outputs.runner_version, generation::platform_runner_pins().cpu_release.tag);
    EXPECT_EQ(outputs.device_mode, "cpu");
    EXPECT_EQ(outputs.settings["num_titles"], 2);
    EXPECT_EQ(outputs.transcript_coverage["packing"], "full");
}

TEST_F(GenerateCommand, UsageErrors) {
    // The test creates no a.json. Code 2, not the 1 that a missing file gives, shows that the
    // arguments are refused before the transcript is opened.
    const std::vector<std::vector<std::string>> cases = {
        {"generate"},
        {"generate", "a.json", "b.json"},
        {"generate", "a.json", "--device", "npu"},
        {"generate", "a.json", "--model-id", "qwen9"},
        {"generate", "a.json", "--output"},
        {"generate", "a.json", "--model-file"},
        {"generate", "a.json", "--model-id", "qwen3-4b", "--model-file", "tiny.gguf"},
        {"generate", "a.json", "--temperature", "1"},
    };
    for (const auto& arguments : cases) {
        EXPECT_EQ(run(arguments), 2) << arguments.back();
        EXPECT_NE(err_.str().find("usage: clipwise generate"), std::string::npos);
    }
    // err_ still holds the output of the last loop pass, so the --temperature case must stay last
    // in the list.
    EXPECT_NE(err_.str().find("unknown option --temperature"), std::string::npos);
    EXPECT_EQ(run({"generate", "--help"}), 0);
    EXPECT_TRUE(out_.str().starts_with("usage: clipwise generate"));
}

TEST_F(GenerateCommand, FailuresAreReportedWithTheirMessage) {
    const fs::path empty_transcript = dir_.path() / "empty.json";
    write_file_atomic(empty_transcript, R"({"meta": {"duration": 30}, "segments": []})");
    const fs::path bad_settings = dir_.path() / "bad.json";
    // This is valid JSON but an array, so the failure concerns the shape of the settings and not
    // their syntax.
    write_file_atomic(bad_settings, "[1, 2]");
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::string talk = transcript_file_.string();
    const Case cases[] = {
        {{"generate", (dir_.path() / "none.json").string()}, "there is no such file."},
        {{"generate", empty_transcript.string(), "--model-file", CLIPWISE_TEST_TINY_GGUF},
         "No transcript to generate from."},
        {{"generate", talk, "--settings", bad_settings.string()}, "is not content settings"},
        // Nothing is installed in the test user data yet.
        {{"generate", talk, "--device", "cpu"},
         "Local AI is not ready for Qwen3-4B (Q4_K_M): Model not downloaded. Set it up in the "
         "window, or name a model file with --model-file."},
        {{"generate", talk, "--model-file", (dir_.path() / "none.gguf").string()},
         "Local AI model file was not found."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arguments), 1) << c.message;
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
        // Standard output stays empty on failure, so a script that reads it never takes an error
        // for a result.
        EXPECT_EQ(out_.str(), "");
    }
}

TEST_F(GenerateCommand, AModelFileUnderThePinnedNameDoesNotRunUnverified) {
    // Another model placed where the catalogue model belongs is not the pinned model: it does
    // not run, and nothing is recorded under the pinned model's digest.
    const fs::path installed = generation::model_path(generation::get_model());
    // The link cannot be created until its parent directory exists.
    fs::create_directories(installed.parent_path());
    fs::create_symlink(CLIPWISE_TEST_TINY_GGUF, installed);
    // Without --model-file the catalogue model is used. The file exists this time, so the expected
    // reason changes from "not downloaded" to "invalid or incomplete".
    EXPECT_EQ(run({"generate", transcript_file_.string(), "--device", "cpu"}), 1);
    EXPECT_NE(err_.str().find("Local AI is not ready for Qwen3-4B (Q4_K_M): Model file is "
                              "invalid or incomplete."),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace clipwise::cli
