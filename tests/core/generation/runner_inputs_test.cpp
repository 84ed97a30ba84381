#include "core/generation/runner_inputs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/generation/generation_errors.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(RunnerInputs, PrivateFilesThatGoWithTheRun) {
    test_support::TempDir dir;
    const fs::path folder = dir.path() / "temp";  // created on demand
    fs::path prompt_file;
    fs::path grammar_file;
    {
        const RunnerInputs inputs(folder, "secret transcript\n", "root ::= \"{}\"");
        prompt_file = inputs.prompt_file();
        grammar_file = inputs.grammar_file();
        for (const fs::path& file : {prompt_file, grammar_file}) {
            EXPECT_EQ(file.parent_path(), folder);
            EXPECT_EQ(file.filename().string().rfind(RUNNER_INPUT_PREFIX, 0), 0u);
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

TEST(RunnerInputs, StaleFilesAreThoseOfEndedPrograms) {
    test_support::TempDir dir;
    const std::string prefix(RUNNER_INPUT_PREFIX);
    const std::string ended = std::to_string(ended_process());
    const std::string running = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {prefix + ended + "-00ff.prompt.txt", true},
        {prefix + ended + "-00ff.gbnf", true},
        {prefix + running + "-00ff.prompt.txt", false},
        {prefix + self + "-00ff.prompt.txt", false},
        {prefix + "-00ff.prompt.txt", false},
        {prefix + "0-00ff.prompt.txt", false},
        {prefix + ended, false},
        {prefix + "x" + ended + "-00ff.prompt.txt", false},
        {"audio_16k.wav", false},
        {"runner-" + ended + "-00ff.prompt.txt", false},
    };
    for (const Case& c : cases) {
        test_support::write_bytes(dir.path() / c.name, "x");
    }
    EXPECT_EQ(remove_stale_runner_inputs(dir.path()), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    }
    // A folder that does not exist holds nothing to remove.
    EXPECT_EQ(remove_stale_runner_inputs(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace clipwise::generation
