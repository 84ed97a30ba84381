#include "core/generation/runner_inputs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/generation/generation_errors.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

TEST(RunnerInputs, PrivateFilesThatGoWithTheRun) {
    test_support::TempDir dir;
    const fs::path folder = dir.path() / "temp";  // created on demand
    fs::path prompt_file;
    fs::path grammar_file;
    {
        const RunnerInputs inputs(folder, "secret transcript\n", "root ::= \"{}\"");
        prompt_file = inputs.prompt_file();
        grammar_file = inputs.grammar_file();
        // A run folder of its own, which a later start removes should this program be killed.
        const fs::path run_folder = prompt_file.parent_path();
        EXPECT_EQ(run_folder.parent_path(), folder);
        EXPECT_TRUE(temp_runs::is_run_folder_name(run_folder.filename().string()));
        struct stat folder_info {};
        ASSERT_EQ(::stat(run_folder.c_str(), &folder_info), 0);
        EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
        for (const fs::path& file : {prompt_file, grammar_file}) {
            EXPECT_EQ(file.parent_path(), run_folder);
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
        EXPECT_EQ(test_support::read_bytes(prompt_file), "secret transcript\n\n");
        EXPECT_EQ(test_support::read_bytes(grammar_file), "root ::= \"{}\"");
        // Two runs at once get files of their own.
        const RunnerInputs other(folder, "other", "");
        EXPECT_NE(other.prompt_file(), prompt_file);
        EXPECT_TRUE(other.grammar_file().empty());
    }
    EXPECT_FALSE(fs::exists(prompt_file));
    EXPECT_FALSE(fs::exists(grammar_file));
    EXPECT_TRUE(fs::is_empty(folder));

    // A folder that cannot be made is a clear error, and nothing is left.
    test_support::write_bytes(dir.path() / "blocked", "a file");
    EXPECT_THROW(RunnerInputs(dir.path() / "blocked" / "temp", "p", ""), GenerationError);
}

}  // namespace
}  // namespace clipwise::generation
