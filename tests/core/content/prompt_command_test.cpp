/*
 * Runs the prompt command in two ways: in process through run_prompt with both output streams
 * captured, and once as the built program, so that its real exit status and standard output are
 * covered too. The fixture writes a transcript and a settings file into a temporary folder for the
 * tests. Expected prompts are built with build_master_prompt from those same files, not stored as
 * text, so a change of the prompt's wording needs no change here.
 */
#include "cli/prompt_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/atomic_file.h"
#include "core/content/master_prompt.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::cli {
namespace {

class PromptCommand : public ::testing::Test {
protected:
    void SetUp() override {
        write_file_atomic(
            transcript_file_,
            test_support::talk_transcript({.minutes = 2, .speakers = true}).to_json());
        write_file_atomic(settings_file_,
                          R"({"platforms": ["TikTok", "Podcast"], "num_titles": 4,
                              "output_language": "German"})");
    }

    // Both streams are emptied first, so checks after a call see the output of that call alone.
    int run(const std::vector<std::string>& arguments) {
        out_.str("");
        err_.str("");
        return run_prompt(arguments, out_, err_);
    }

    test_support::TempDir dir_;
    // Members are initialised in the order they are declared, so dir_ has to stay above the two
    // paths built from it.
    std::filesystem::path transcript_file_ = dir_.path() / "talk.json";
    std::filesystem::path settings_file_ = dir_.path() / "content.json";
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(PromptCommand, PrintsTheMasterPromptOfTheProgram) {
    // Read back as the command reads it (times rounded, texts trimmed).
    const Transcript stored = Transcript::from_json(*json::read_text_file(transcript_file_));
    const auto settings =
        content::ContentSettings::from_dict(json::read_object_file(settings_file_));

    const auto result = test_support::run_clipwise(
        CLIPWISE_TEST_PROGRAM,
        {"prompt", transcript_file_.string(), "--settings", settings_file_.string()}, dir_.path());
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    EXPECT_EQ(result.stdout_text, content::build_master_prompt(stored, settings) + "\n");

    // Without --settings the expected prompt uses default settings, and the argument false matches
    // --no-transcript.
    ASSERT_EQ(run({"prompt", transcript_file_.string(), "--no-transcript"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), content::build_master_prompt(stored, {}, false) + "\n");
}

TEST_F(PromptCommand, UsageAndInputErrors) {
    EXPECT_EQ(run({"prompt"}), 2);
    EXPECT_NE(err_.str().find("usage: clipwise prompt"), std::string::npos);
    EXPECT_EQ(run({"prompt", "a.json", "--transcript"}), 2);
    EXPECT_EQ(run({"prompt", "a.json", "--settings"}), 2);

    const auto not_a_transcript = dir_.path() / "other.json";
    write_file_atomic(not_a_transcript, R"({"platforms": []})");
    EXPECT_EQ(run({"prompt", not_a_transcript.string()}), 1);
    EXPECT_NE(err_.str().find("is not a transcript"), std::string::npos);
    // The transcript is valid here, so the exit code 1 comes from the settings file.
    EXPECT_EQ(run({"prompt", transcript_file_.string(), "--settings",
                   (dir_.path() / "missing.json").string()}),
              1);
    EXPECT_NE(err_.str().find("Could not read the content settings"), std::string::npos);
    EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace clipwise::cli
