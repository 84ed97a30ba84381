#include "core/base/temp_runs.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/running_instance.h"
#include "test_support/temp_dir.h"

namespace clipwise::temp_runs {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// The id of a process that has ended (and was reaped).
std::string ended_process_id() {
    process::ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "echo $$"};
    const process::ProcessResult result = process::run_process(options);
    return std::to_string(std::atoll(result.stdout_text.c_str()));
}

// Run folders of an ended process, of a running one (this test's parent) and of this process,
// beside entries that are no run folders, with a file in each.
std::vector<std::string> make_folders(const fs::path& temp) {
    const std::string own = std::to_string(platform::current_process_id());
    const std::vector<std::string> names = {"extract-" + ended_process_id() + "-0123abcd",
                                            "import-" + std::to_string(::getppid()) + "-89abcdef",
                                            "extract-" + own + "-00ff00ff",
                                            "extract-1-xyz",
                                            "notes",
                                            "talk_16k.wav"};
    for (const auto& name : names) {
        if (name.ends_with(".wav")) {
            std::ofstream(temp / name) << "audio";
        } else {
            fs::create_directories(temp / name);
            std::ofstream(temp / name / "audio.wav") << "audio";
        }
    }
    return names;
}

// What a run leaves behind when its program ends without tidying up (a crash, a kill) goes at the
// next start; the folders of programs still running, and everything that is no run folder, stay.
TEST(TempRuns, AbandonedRunFoldersAreRemovedAndLiveOnesKept) {
    ts::TempDir temp;
    const auto names = make_folders(temp.path());
    EXPECT_EQ(remove_abandoned(temp.path()), 1);
    EXPECT_FALSE(fs::exists(temp.path() / names[0]));
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_TRUE(fs::exists(temp.path() / names[i])) << names[i];
    }
    // At the program's own end, its own folders go too.
    EXPECT_EQ(remove_abandoned(temp.path(), /*include_own=*/true), 1);
    EXPECT_FALSE(fs::exists(temp.path() / names[2]));
    EXPECT_TRUE(fs::exists(temp.path() / names[1]));
}

TEST(TempRuns, ARunFolderGoesWithItsOwnerUnlessHandedOn) {
    ts::TempDir temp;
    fs::path kept;
    {
        RunFolder first = RunFolder::create("extract", temp.path());
        RunFolder second = RunFolder::create("extract", temp.path());
        EXPECT_NE(first.path(), second.path());
        long long pid = 0;
        EXPECT_TRUE(is_run_folder_name(first.path().filename().string(), &pid));
        EXPECT_EQ(pid, platform::current_process_id());
        std::ofstream(first.path() / "a_16k.wav") << "audio";
        kept = second.release();
    }
    EXPECT_EQ(ts::entries_below(temp.path()), std::vector<std::string>{kept.filename().string()});
    { const RunFolder adopted = RunFolder::adopt(kept); }
    EXPECT_EQ(ts::entries_below(temp.path()), std::vector<std::string>{});
}

// The program tidies up at start, whatever it was started for. With another instance running
// on the same user data (this test holds its presence), only the folders of ended programs go;
// an instance alone clears the whole temp folder (interrupts_test.cpp).
TEST(TempRuns, TheProgramRemovesAbandonedRunFoldersAtStart) {
    ts::TempDir user_data;
    const fs::path temp = user_data.path() / "temp";
    fs::create_directories(temp);
    const auto names = make_folders(temp);
    const auto other_instance = instances::Presence::announce(user_data.path(), [] {});
    ASSERT_TRUE(other_instance.held());
    process::ProcessOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.arguments = {"export", "--help"};
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.path().string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = std::chrono::seconds(60);
    ASSERT_TRUE(process::run_process(options).succeeded());
    EXPECT_FALSE(fs::exists(temp / names[0]));
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_TRUE(fs::exists(temp / names[i])) << names[i];
    }
}

}  // namespace
}  // namespace clipwise::temp_runs
