#include "core/base/process_runner.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QTemporaryDir>

#include "core/base/platform.h"
#include "core/base/process_child.h"
#include "test_support/stop_after_first_line.h"

namespace clipwise::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Scripts that end in "exec program" replace the shell, so the program keeps the shell's process
// id and the result reports the program's own end.
ProcessOptions shell(const std::string& script) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    options.timeout = 60s;  // a hung child fails the test instead of the whole suite
    return options;
}

// Collects lines delivered on a collector thread.
struct Lines {
    // Guards the pushes. The tests read lines without it, which is sound only once run_process has
    // returned and delivery is over.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The callback keeps a pointer to this object, so the object must outlive the run.
    LineFn sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
};

// Whether a process has ended: gone, or a zombie waiting for a parent that is not us.
bool process_ended(std::int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        // Without an entry that can be read, the process counts as gone.
        return true;
    }
    // The name in parentheses may itself hold spaces or a ')', so the search runs from the end. In
    // "123 (sleep) Z 1" the last ')' is at index 10 and the state letter at 12.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls, because the process is not our child and cannot be waited for. The state is checked
// before the deadline, so even a limit of zero gets one look.
bool process_ends_within(std::int64_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!process_ended(pid)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using test_support::StopAfterFirstLine;

TEST(ProcessRunner, ReportsExitStatusAndSignal) {
    struct Case {
        std::string script;
        bool exited;
        // -1 when a signal ended the child; in the same way, signal is 0 after a normal exit.
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 3", true, 3, 0},
        {"exit 255", true, 255, 0},
        {"kill -KILL $$", false, -1, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessResult result = run_process(shell(c.script));
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.succeeded(), c.exited && c.exit_code == 0);
        // These flags tell what the runner did. The script that kills itself ends on SIGKILL, yet
        // killed stays false.
        EXPECT_FALSE(result.cancelled || result.timed_out || result.killed);
    }
}

TEST(ProcessRunner, ReportsWhyAProgramCouldNotStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = platform::to_path(dir.path());
    const auto not_executable = folder / "plain.txt";
    // The content is a valid script, so the missing execute permission is what stops it.
    std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        std::filesystem::path program;
        std::filesystem::path working_directory;
        std::string error;
    };
    // The third program is there, so its error comes from the working directory and reads just
    // like that of a missing program. The bare "sh" is refused and not looked up in PATH.
    const Case cases[] = {
        {folder / "no-such-program", {}, "No such file or directory"},
        {not_executable, {}, "Permission denied"},
        {"/bin/true", folder / "no-such-folder", "No such file or directory"},
        {"sh", {}, "The program path is not absolute: \"sh\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        ProcessOptions options;
        options.program = c.program;
        options.working_directory = c.working_directory;
        const ProcessResult result = run_process(options);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.start_error, c.error);
        EXPECT_FALSE(result.exited);
        EXPECT_FALSE(result.succeeded());
    }
}

TEST(ProcessRunner, PassesArgumentsUnchangedWithoutAShell) {
    ProcessOptions options;
    options.program = "/usr/bin/printf";
    // printf repeats its format for every further argument, so the brackets show where each one
    // begins and ends, and the empty one shows as "[]". A shell would have expanded $HOME and *.
    options.arguments = {"[%s]", "two words", "", "quote \" and 'single'", "$HOME", "*", "ü€"};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "[two words][][quote \" and 'single'][$HOME][*][ü€]");
}

TEST(ProcessRunner, RunsInTheGivenWorkingDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProcessOptions options = shell("pwd -P");
    options.working_directory = platform::to_path(dir.path());
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    // "pwd -P" prints the path with symbolic links resolved, so the expected path must be resolved
    // too, in case the temporary folder lies behind a link.
    EXPECT_EQ(result.stdout_text,
              std::filesystem::canonical(options.working_directory).string() + "\n");
}

TEST(ProcessRunner, AppliesEnvironmentChangesOnTopOfTheInheritedOnes) {
    ::setenv("CLIPWISE_PR_KEPT", "kept", 1);
    ::setenv("CLIPWISE_PR_REMOVED", "should vanish", 1);
    ::setenv("CLIPWISE_PR_REPLACED", "old", 1);
    // "${NAME-unset}" without a colon gives "unset" only for a missing variable, so a variable
    // that was emptied instead of removed would fail the test.
    ProcessOptions options = shell(
        "echo \"${CLIPWISE_PR_KEPT-unset} ${CLIPWISE_PR_REMOVED-unset} "
        "${CLIPWISE_PR_REPLACED-unset} ${CLIPWISE_PR_ADDED-unset}\"");
    // An empty optional removes the variable. CLIPWISE_PR_KEPT is not listed and so must come
    // through as inherited.
    options.environment = {{"CLIPWISE_PR_REMOVED", std::nullopt},
                           {"CLIPWISE_PR_REPLACED", "new value"},
                           {"CLIPWISE_PR_ADDED", "added=with equals"}};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout_text, "kept unset new value added=with equals\n");
}

TEST(ProcessRunner, StandardInputRoundTripsLargeTextWhileOutputFlows) {
    // Several megabytes each way: writing all input before reading output would deadlock.
    std::string input;
    for (int i = 0; input.size() < 3'000'000; ++i) {
        // The bytes 0xff and 0x01 are not ordinary text; they show that nothing is decoded or
        // altered on the way.
        input += "line " + std::to_string(i) + " \t\xff\x01 payload\n";
    }
    ProcessOptions options = shell("cat; cat /dev/null >&2");
    options.standard_input = input;
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_FALSE(result.stdout_overflow);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(result.stdout_text == input) << result.stdout_text.size() << " vs " << input.size();
}

TEST(ProcessRunner, StandardInputIsTheNullDeviceWithoutText) {
    // On the null device cat meets the end of input at once. With an inherited terminal or open
    // pipe it could wait until the time-out.
    const ProcessResult result = run_process(shell("cat; echo end"));
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout_text, "end\n");
}

TEST(ProcessRunner, ChildThatIgnoresItsInputDoesNotHurtTheRunner) {
    // The unread input breaks the pipe; that must fail the write, not raise SIGPIPE here.
    ProcessOptions options = shell("echo quick");
    // Far more than a pipe holds, so part of the text is still unwritten when the shell exits.
    options.standard_input = std::string(8'000'000, 'x');
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout_text, "quick\n");
}

TEST(ProcessRunner, DrainsBothLargeStreamsAtOnce) {
    // The two writers run side by side. Reading one stream to its end before the other would leave
    // the second writer stuck on a full pipe.
    ProcessOptions options = shell(
        "head -c 4000000 /dev/zero | tr '\\0' o & "
        "head -c 3000000 /dev/zero | tr '\\0' e >&2; wait");
    // Above the three million bytes written, so nothing is dropped and the whole text can be
    // compared.
    options.stderr_limit = {.max_bytes = 8'000'000, .keep_tail = true};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout_text, std::string(4'000'000, 'o'));
    EXPECT_EQ(result.stderr_text, std::string(3'000'000, 'e'));
    EXPECT_FALSE(result.stdout_overflow || result.stderr_overflow);
}

TEST(ProcessRunner, KeepsTheHeadOrTheTailOfALongStream) {
    struct Case {
        std::string script;
        OutputLimit limit;
        std::string text;
        bool overflow;
    };
    // With 16 characters and a limit of 10, the head ends at "9" and the tail starts at "6".
    // Exactly 10 characters are no overflow, while a limit of 0 keeps nothing and already
    // overflows at one byte.
    const Case cases[] = {
        {"printf 0123456789ABCDEF", {.max_bytes = 10}, "0123456789", true},
        {"printf 0123456789ABCDEF", {.max_bytes = 10, .keep_tail = true}, "6789ABCDEF", true},
        {"printf 0123456789", {.max_bytes = 10}, "0123456789", false},
        {"printf 0123456789", {.max_bytes = 10, .keep_tail = true}, "0123456789", false},
        {"printf x", {.max_bytes = 0}, "", true},
        // Over a megabyte in many pieces: the kept end must still be exact.
        {"seq 1 200000", {.max_bytes = 14, .keep_tail = true}, "199999\n200000\n", true},
        {"seq 1 200000", {.max_bytes = 8}, "1\n2\n3\n4\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessOptions options = shell(c.script);
        options.stdout_limit = c.limit;
        const ProcessResult result = run_process(options);
        ASSERT_TRUE(result.started);
        EXPECT_TRUE(result.exited);
        // Overflow alone does not stop the child; it goes on writing to its normal end while the
        // surplus is dropped.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.stdout_text, c.text);
        EXPECT_EQ(result.stdout_overflow, c.overflow);
    }
}

TEST(ProcessRunner, FlagsStandardOutputPastTwoMillionCharactersEvenOnSuccess) {
    // The two sizes lie on either side of the limit: a stream that just fills it is complete, and
    // one more byte sets the flag. The kept text is the same in both cases.
    const struct {
        long size;
        bool overflow;
    } cases[] = {{2'000'000, false}, {2'000'001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ProcessOptions options =
            shell("head -c " + std::to_string(c.size) + " /dev/zero | tr '\\0' a; exit 0");
        options.stdout_limit = {.max_bytes = 2'000'000};
        options.stderr_limit = {.max_bytes = 64'000, .keep_tail = true};
        const ProcessResult result = run_process(options);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.stdout_overflow, c.overflow);
        EXPECT_EQ(result.stdout_text, std::string(2'000'000, 'a'));
        EXPECT_FALSE(result.stderr_overflow);
    }
}

TEST(ProcessRunner, StandardErrorFloodLeavesStandardOutputAlone) {
    ProcessOptions options = shell("seq 1 200000 >&2; echo ok");
    options.stdout_limit = {.max_bytes = 2'000'000};
    options.stderr_limit = {.max_bytes = 64'000, .keep_tail = true};
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout_text, "ok\n");
    EXPECT_FALSE(result.stdout_overflow);
    EXPECT_TRUE(result.stderr_overflow);
    // The script writes 1,288,895 bytes to standard error, of which the last 64,000 remain. The
    // cut can fall inside a line, so the check looks at the end of the text.
    ASSERT_EQ(result.stderr_text.size(), 64'000u);
    EXPECT_TRUE(result.stderr_text.ends_with("\n199999\n200000\n"));
}

TEST(ProcessRunner, StopOnOverflowEndsAnEndlessWriter) {
    // With exec, yes itself is the child and gets the signal, so the result shows SIGTERM
    // directly.
    ProcessOptions options = shell("exec yes");
    options.stdout_limit = {.max_bytes = 1000, .stop_on_overflow = true};
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.stdout_overflow);
    // Cut exactly at the limit, however much more had arrived before the child ended.
    EXPECT_EQ(result.stdout_text.size(), 1000u);
    EXPECT_EQ(result.stdout_text.substr(0, 4), "y\ny\n");
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGTERM);
    // A stop on overflow has no flag among these; stdout_overflow is what tells the caller the
    // reason.
    EXPECT_FALSE(result.cancelled || result.timed_out || result.killed);
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, DeliversLinesOfBothStreamsSplitOnEitherLineEnding) {
    Lines out;
    Lines err;
    // "\n", "\r\n" and a lone "\r" each end one line, so "four\n\n" gives "four" and an empty
    // line. The pause splits "partial" over two writes, which must be joined, and the last text is
    // delivered although no line end follows it.
    ProcessOptions options = shell(
        "printf 'one\\ntwo\\r\\nthree\\rfour\\n\\n'; "
        "printf '10%%\\r55%%\\r100%%\\r' >&2; "
        "printf par; sleep 0.2; printf 'tial\\nlast without end'");
    options.on_stdout_line = out.sink();
    options.on_stderr_line = err.sink();
    const ProcessResult result = run_process(options);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "two", "three", "four", "", "partial",
                                                   "last without end"}));
    // The stream ends right after a "\r", which must not add an empty line at the end.
    EXPECT_EQ(err.lines, (std::vector<std::string>{"10%", "55%", "100%"}));
    // The kept text is the raw stream.
    EXPECT_EQ(result.stdout_text, "one\ntwo\r\nthree\rfour\n\npartial\nlast without end");
}

TEST(ProcessRunner, LineCallbackFailureEndsTheChildAndIsPassedOn) {
    std::atomic<std::int64_t> child_pid{0};
    ProcessOptions options = shell("echo $$; exec yes");
    options.on_stdout_line = [&](const std::string& line) {
        // The first line is the shell's process id, which yes keeps through exec. The next line, a
        // "y", makes the callback throw.
        if (child_pid == 0) {
            child_pid = std::atoll(line.c_str());
            return;
        }
        throw std::runtime_error("caller gave up");
    };
    // EXPECT_THROW checks the type alone, so the inner handler compares the message and throws the
    // same exception on.
    EXPECT_THROW(
        {
            try {
                run_process(options);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "caller gave up");
                throw;
            }
        },
        std::runtime_error);
    // Needed because process_alive(0) is false, which would let the next check pass without a
    // recorded id.
    ASSERT_GT(child_pid.load(), 0);
    EXPECT_FALSE(platform::process_alive(child_pid));  // ended and reaped
}

// The children below would run for five minutes; a test that waited for that instead of ending
// them fails on the 60-second time-out of `shell` (or on the limits below), never by a race.
// How quickly a stop takes effect is measured by the benchmarks, not here.

TEST(ProcessRunner, CancelEndsTheChildOnTerminate) {
    ProcessOptions options = shell("echo started; exec sleep 300");
    StopAfterFirstLine stop;
    stop.attach(options);
    options.poll_interval = 50ms;
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.cancelled);
    // The child ended on SIGTERM, so no kill was needed and killed stays false.
    EXPECT_FALSE(result.timed_out || result.killed || result.exited);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.stdout_text, "started\n");
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, TimeoutEndsTheChild) {
    ProcessOptions options = shell("exec sleep 300");
    // Replaces the 60 seconds set by shell.
    options.timeout = 300ms;
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.cancelled || result.killed || result.exited);
    EXPECT_EQ(result.signal, SIGTERM);
    // Only the lower bound is checked; an upper one would depend on the load of the machine.
    EXPECT_GE(result.elapsed, 300ms);
}

TEST(ProcessRunner, ChildIgnoringTerminateIsKilledAfterTheGrace) {
    for (const auto grace : {300ms, 3000ms}) {
        SCOPED_TRACE(grace.count());
        // The ignored signal is inherited by sleep, so neither process ends on SIGTERM. "ready" is
        // printed after the trap is set, so the stop cannot come before it.
        ProcessOptions options = shell("trap '' TERM; echo ready; sleep 300");
        StopAfterFirstLine stop;
        stop.attach(options);
        // A grace equal to the default is not set, so that run tests the default value itself.
        if (grace != ProcessOptions{}.terminate_grace) {
            options.terminate_grace = grace;
        }
        const ProcessResult result = run_process(options);
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.timed_out);
        EXPECT_TRUE(result.killed);
        EXPECT_EQ(result.signal, SIGKILL);
        // The kill may come only after the whole grace has passed.
        EXPECT_GE(result.elapsed, grace);
    }
}

TEST(ProcessRunner, StoppingReachesTheChildsOwnChildren) {
    // "$!" is the id of the background sleep, so first_number holds the grandchild and not the
    // shell.
    ProcessOptions options = shell("sleep 300 & echo $!; wait");
    StopAfterFirstLine stop;
    stop.attach(options);
    const ProcessResult result = run_process(options);
    EXPECT_TRUE(result.cancelled);
    ASSERT_GT(stop.first_number.load(), 0);
    // The grandchild is not ours to reap and may linger as a zombie, which process_ended counts as
    // ended.
    EXPECT_TRUE(process_ends_within(stop.first_number, 60s));
}

TEST(ProcessRunner, LeftoverHoldingTheOutputIsEndedAfterTheDrainPeriod) {
    // The shell exits at once; the sleep it leaves behind still holds standard output.
    ProcessOptions options = shell("sleep 300 & echo $!");
    options.output_drain = 200ms;
    const ProcessResult result = run_process(options);
    // The leftover does not spoil the result: the shell's own exit decides success.
    ASSERT_TRUE(result.succeeded());
    const std::int64_t leftover = std::atoll(result.stdout_text.c_str());
    ASSERT_GT(leftover, 0);
    EXPECT_TRUE(process_ends_within(leftover, 60s));
    EXPECT_LT(result.elapsed, 60s);  // the run did not wait for the leftover to end by itself
}

TEST(ProcessRunner, ExceptionFromCancelEndsTheChildAndIsPassedOn) {
    ProcessOptions options = shell("echo $$; exec sleep 30");
    StopAfterFirstLine seen;
    seen.attach(options);
    // Set after attach, so it replaces that cancel callback but keeps the one that records the
    // first line. It throws once the child has printed its id.
    options.cancel = [&] {
        if (seen.seen) {
            throw std::logic_error("cancel failed");
        }
        return false;
    };
    EXPECT_THROW(run_process(options), std::logic_error);
    ASSERT_GT(seen.first_number.load(), 0);
    EXPECT_FALSE(platform::process_alive(seen.first_number));
}

// A child that never ends, not even on a kill, as one stuck in the kernel on a dead network
// share: the runner's waits are recorded, and each one sleeps out its limit.
class StuckChild final : public detail::Child {
public:
    // Lives outside the child because supervise_child takes ownership of it, and the test reads
    // the calls afterwards.
    struct Log {
        std::vector<std::string> calls;
        std::vector<std::chrono::milliseconds> waits_after_kill;
    };
    explicit StuckChild(Log& log) : log_(log) {}

    bool wait_for_exit(std::chrono::milliseconds limit) override {
        // Waits before the kill, such as those for the cancel check and the grace, are left out,
        // so the first entry is the one right after the kill.
        if (killed_) {
            log_.waits_after_kill.push_back(limit);
        }
        // A wait without an end would hang this test; it must never be asked for.
        if (limit > 1h) {
            log_.calls.push_back("endless wait");
            // Reporting an end lets the supervision finish, and the unexpected entry in calls then
            // fails the test.
            return true;
        }
        // Sleeps for real, so the test takes at least the three seconds it checks for.
        std::this_thread::sleep_for(limit);
        return false;
    }
    void terminate_tree() override { log_.calls.push_back("terminate"); }
    void kill_tree() override {
        killed_ = true;
        log_.calls.push_back("kill");
    }
    bool wait_for_streams(std::chrono::milliseconds) override { return false; }
    void finish(ProcessResult&) override { log_.calls.push_back("finish"); }
    void abandon() override { log_.calls.push_back("abandon"); }

private:
    Log& log_;
    bool killed_ = false;
};

TEST(ProcessRunner, KilledChildThatDoesNotEndFailsTheRunAfterThreeSeconds) {
    ProcessOptions options;
    // Nothing is started from this path; it supplies the name and the full path in the error
    // message.
    options.program = "/opt/share/llama-cli";
    // True from the first call, so the stop begins without a child that has to get ready.
    options.cancel = [] { return true; };
    options.terminate_grace = 10ms;
    detail::OutputStreams streams{detail::OutputCollector(options.stdout_limit, {}),
                                  detail::OutputCollector(options.stderr_limit, {})};
    StuckChild::Log log;
    std::string message;
    try {
        detail::supervise_child(std::make_unique<StuckChild>(log), options, streams, Clock::now());
    } catch (const ProcessStuckError& error) {
        // Without an exception the message stays empty and the comparison below fails.
        message = error.what();
    }
    EXPECT_EQ(message,
              "The program llama-cli (/opt/share/llama-cli) did not end after it was stopped and "
              "killed. It may be waiting for a drive or network share that no longer answers.");
    // A child that does not end is abandoned and finish is not called, as there is no exit status
    // to collect.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"terminate", "kill", "abandon"}));
    ASSERT_FALSE(log.waits_after_kill.empty());
    EXPECT_EQ(log.waits_after_kill.front(), 3s);
}

}  // namespace
}  // namespace clipwise::process
