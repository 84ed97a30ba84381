// Runs the real program binary with the switches that end before any window exists.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "test_support/temp_dir.h"

namespace clipwise {
namespace {

process::ProcessResult run_program(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& user_data) {
    process::ProcessOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.arguments = arguments;
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = std::chrono::seconds(30);
    return process::run_process(options);
}

TEST(EntryPoint, CheckSwitchAfterAnotherArgumentRunsInsteadOfTheWindow) {
    test_support::TempDir user_data;
    const auto result = run_program({"--something", "--engine-check=r.json"}, user_data.path());
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    const auto log = json::read_text_file(user_data.path() / "logs" / "clipwise.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[ERROR] clipwise: This check mode is not available in this build."),
              std::string::npos)
        << *log;
}

TEST(EntryPoint, DiarizationChildSwitchNeverReachesTheWindow) {
    test_support::TempDir user_data;
    const auto result = run_program({"--diarization-child", "--engine-check"}, user_data.path());
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    const auto log = json::read_text_file(user_data.path() / "logs" / "clipwise.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("diarization child"), std::string::npos);
    EXPECT_EQ(log->find("check mode"), std::string::npos);
}

// The window is built and handed over; the entry point never shows it or runs the event loop
// (a shown window would keep the program running into the time-out).
TEST(EntryPoint, ReleaseQaSwitchEndsWithoutShowingTheWindow) {
    test_support::TempDir user_data;
    const auto result = run_program(
        {"--release-qa=" + (user_data.path() / "receipt.json").string()}, user_data.path());
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_TRUE(result.exited);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    const auto log = json::read_text_file(user_data.path() / "logs" / "clipwise.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[ERROR] clipwise: The release QA run is not available in this build."),
              std::string::npos)
        << *log;
}

}  // namespace
}  // namespace clipwise
