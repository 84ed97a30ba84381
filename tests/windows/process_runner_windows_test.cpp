// The child-process runner on Windows: command lines, environment blocks, pipes, the job that
// ends a whole tree, and children without a console window. The child is windows_test_child.exe
// beside this program.
#include "core/base/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "process_end.h"
#include "test_support/scoped_variable.h"
#include "test_support/stop_after_first_line.h"
#include "test_support/temp_dir.h"

namespace clipwise::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path test_child() {
    return platform::executable_path().parent_path() / "windows_test_child.exe";
}

ProcessOptions child(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.program = test_child();
    options.arguments = std::move(arguments);
    options.timeout = 60s;  // a hung child fails the test instead of the whole run
    return options;
}

using test_support::process_ends_within;

using test_support::StopAfterFirstLine;

TEST(WindowsProcessRunner, ReportsTheExitStatus) {
    for (const int code : {0, 3, 255, 70000}) {
        SCOPED_TRACE(code);
        const ProcessResult result = run_process(child({"exit", std::to_string(code)}));
        EXPECT_TRUE(result.started) << result.start_error;
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, code);
        EXPECT_EQ(result.succeeded(), code == 0);
    }
}

TEST(WindowsProcessRunner, ReportsWhyAProgramCouldNotStart) {
    test_support::TempDir dir;
    const fs::path text_file = dir.path() / "notes.txt";
    {
        std::FILE* file = _wfopen(text_file.c_str(), L"wb");
        std::fputs("hello", file);
        std::fclose(file);
    }
    struct Case {
        fs::path program;
        fs::path working_directory;
    };
    const Case cases[] = {
        {dir.path() / "no-such-program.exe", {}},
        {text_file, {}},
        {test_child(), dir.path() / "no-such-folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(paths::to_utf8(c.program));
        ProcessOptions options = child({"exit", "0"});
        options.program = c.program;
        options.working_directory = c.working_directory;
        const ProcessResult result = run_process(options);
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.exited);
        // The system's own sentence, not a bare number.
        EXPECT_FALSE(result.start_error.empty());
        EXPECT_EQ(result.start_error.find("System error"), std::string::npos) << result.start_error;
    }
    ProcessOptions relative = child({"exit", "0"});
    relative.program = "windows_test_child.exe";
    EXPECT_EQ(run_process(relative).start_error,
              "The program path is not absolute: \"windows_test_child.exe\"");
}

TEST(WindowsProcessRunner, PassesArgumentsUnchangedThroughTheCommandLine) {
    // Each one needs the quoting rules of the C runtime: blanks, quotes, backslashes before a
    // quote or at the end, empty arguments, characters outside the code page.
    const std::vector<std::string> arguments = {"plain",
                                                "two words",
                                                "",
                                                "tab\there",
                                                "quote \" inside",
                                                "\"quoted\"",
                                                "C:\\dir\\",
                                                "C:\\dir with blank\\",
                                                "back\\\\\"slash",
                                                "trailing\\\\",
                                                "$HOME %PATH% * ?",
                                                "Jürgen €",
                                                "视频 Видео 🎬",
                                                "a\\b\\c"};
    std::vector<std::string> command = {"args"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProcessResult result = run_process(child(command));
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    std::string expected;
    for (const auto& argument : arguments) {
        expected += "[" + argument + "]";
    }
    EXPECT_EQ(result.stdout_text, expected);
}

TEST(WindowsProcessRunner, ProgramAndWorkingFolderMayHoldAnyCharacter) {
    test_support::TempDir dir;
    const fs::path folder = dir.path() / paths::from_utf8("Zoë 東京 (x86)");
    fs::create_directories(folder);
    const fs::path copy = folder / paths::from_utf8("kind ü.exe");
    fs::copy_file(test_child(), copy);
    ProcessOptions options = child({"pwd"});
    options.program = copy;
    options.working_directory = folder;
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    EXPECT_EQ(paths::from_utf8(result.stdout_text), folder);
}

TEST(WindowsProcessRunner, AppliesEnvironmentChangesWhateverTheCaseOfTheName) {
    test_support::ScopedVariable kept("CLIPWISE_PR_KEPT", "kept ü");
    test_support::ScopedVariable removed("Clipwise_PR_Removed", "should vanish");
    test_support::ScopedVariable replaced("CLIPWISE_PR_REPLACED", "old");
    ProcessOptions options = child({"env", "CLIPWISE_PR_KEPT", "CLIPWISE_PR_REMOVED",
                                    "CLIPWISE_PR_REPLACED", "CLIPWISE_PR_ADDED", "PATH"});
    // Windows names are the same whatever their case: the removal and the replacement must
    // reach variables spelled differently.
    options.environment = {{"CLIPWISE_PR_REMOVED", std::nullopt},
                           {"clipwise_pr_replaced", "new value"},
                           {"CLIPWISE_PR_ADDED", "added=with equals 東京"}};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    const std::string path = platform::environment_variable("PATH").value_or("");
    EXPECT_EQ(result.stdout_text,
              "CLIPWISE_PR_KEPT=kept ü\nCLIPWISE_PR_REMOVED unset\n"
              "CLIPWISE_PR_REPLACED=new value\nCLIPWISE_PR_ADDED=added=with equals 東京\n"
              "PATH=" +
                  path + "\n");
}

TEST(WindowsProcessRunner, StartsChildrenWithoutAConsoleWindow) {
    // Like the windowed program, this test lets go of its console (unless its output goes
    // there), so that a console child started without care would get a fresh console window.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        FreeConsole();
    }
    const ProcessResult result = run_process(child({"console"}));
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    EXPECT_EQ(result.stdout_text, "none");
}

TEST(WindowsProcessRunner, StandardInputRoundTripsBytesUnchanged) {
    std::string input;
    for (int i = 0; input.size() < 3'000'000; ++i) {
        input += "line " + std::to_string(i) + " \r\n\x1a\xff\x01 payload\n";
    }
    ProcessOptions options = child({"cat"});
    options.standard_input = input;
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    EXPECT_TRUE(result.stdout_text == input) << result.stdout_text.size() << " vs " << input.size();

    // Without input text the child reads the null device.
    const ProcessResult empty = run_process(child({"cat"}));
    ASSERT_TRUE(empty.succeeded());
    EXPECT_EQ(empty.stdout_text, "");
}

TEST(WindowsProcessRunner, DrainsBothLargeStreamsAtOnce) {
    ProcessOptions options = child({"flood", "4000000", "3000000"});
    options.stderr_limit = {.max_bytes = 8'000'000, .keep_tail = true};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    EXPECT_EQ(result.stdout_text, std::string(4'000'000, 'o'));
    EXPECT_EQ(result.stderr_text, std::string(3'000'000, 'e'));
}

TEST(WindowsProcessRunner, StopOnOverflowEndsAnEndlessWriter) {
    ProcessOptions options = child({"flood", "2000000000", "0"});
    options.stdout_limit = {.max_bytes = 1000, .stop_on_overflow = true};
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.stdout_overflow);
    EXPECT_EQ(result.stdout_text, std::string(1000, 'o'));
    EXPECT_FALSE(result.exited);
    EXPECT_FALSE(result.succeeded());
}

TEST(WindowsProcessRunner, DeliversLinesSplitOnEitherLineEnding) {
    std::vector<std::string> lines;
    ProcessOptions options = child({"lines"});
    options.on_stdout_line = [&](const std::string& line) { lines.push_back(line); };
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST(WindowsProcessRunner, CancelAndTimeoutEndTheChild) {
    ProcessOptions cancelled = child({"sleep"});
    StopAfterFirstLine stop;
    stop.attach(cancelled);
    cancelled.poll_interval = 50ms;
    const ProcessResult first = run_process(cancelled);
    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(first.exited || first.timed_out);
    EXPECT_EQ(first.stdout_text, "started\n");

    ProcessOptions slow = child({"sleep"});
    slow.timeout = 300ms;
    const ProcessResult second = run_process(slow);
    EXPECT_TRUE(second.timed_out);
    EXPECT_FALSE(second.exited || second.cancelled);
    EXPECT_GE(second.elapsed, 300ms);
}

TEST(WindowsProcessRunner, StoppingEndsEverythingTheChildStarted) {
    ProcessOptions options = child({"spawn"});
    StopAfterFirstLine stop;
    stop.attach(options);
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.cancelled);
    ASSERT_GT(stop.first_number.load(), 0);
    EXPECT_TRUE(process_ends_within(stop.first_number, 30s));
}

TEST(WindowsProcessRunner, LeftoverHoldingTheOutputIsEndedAfterTheDrainPeriod) {
    ProcessOptions options = child({"spawn-exit"});
    options.output_drain = 300ms;
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    const std::int64_t leftover = std::atoll(result.stdout_text.c_str());
    ASSERT_GT(leftover, 0);
    EXPECT_TRUE(process_ends_within(leftover, 30s));
    EXPECT_LT(result.elapsed, 30s);
}

TEST(WindowsProcessRunner, KillRunningChildrenEndsARunFromAnotherThread) {
    std::atomic<bool> started{false};
    ProcessOptions options = child({"spawn"});
    std::atomic<std::int64_t> grandchild{0};
    options.on_stdout_line = [&](const std::string& line) {
        grandchild = std::atoll(line.c_str());
        started = true;
        started.notify_all();
    };
    std::thread killer([&] {
        started.wait(false);  // until the child has spawned its own child
        kill_running_children();
    });
    const ProcessResult result = run_process(options);
    started = true;  // a run that never printed lets the killer go too
    started.notify_all();
    killer.join();
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(process_ends_within(grandchild, 30s));
}

}  // namespace
}  // namespace clipwise::process
