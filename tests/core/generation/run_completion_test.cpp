// One completion against scripted runners: each case is a behaviour of a child process that the
// real runner cannot be made to show on demand (real_runner_test.cpp has what it can show).

#include <chrono>

#include <gtest/gtest.h>

#include "core/generation/runner_receipts.h"
#include "core/generation/runner_runtime.h"
#include "test_support/process_table.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RunCompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = temp_.path() / "model.gguf";
        test_support::write_bytes(model_, "GGUF");
    }

    fs::path runner(const std::string& body) {
        const fs::path path = temp_.path() / ("runner-" + std::to_string(++count_));
        test_support::write_script(path, body);
        return path;
    }

    // The message of the GenerationError a run raises ("" when it returns).
    std::string failure(const std::string& body, double timeout = 30.0,
                        const CancelFn& cancel = {}) {
        try {
            run_completion("prompt", model_, std::nullopt, runner(body), cancel, timeout);
        } catch (const GenerationError& error) {
            return error.what();
        }
        return {};
    }

    test_support::TempDir temp_;
    fs::path model_;
    int count_ = 0;
};

TEST_F(RunCompletionTest, ReturnsTheAnswerAfterTheEchoedPrompt) {
    // Arguments: -m MODEL -p PROMPT ...; the prompt must arrive as one argument, unchanged.
    const fs::path script = runner(
        "printf 'llama banner\\n> %s\\n\\nThe answer.\\n' \"$4\"\n"
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n");
    const std::string prompt = "Line one\n  \"quoted\" $HOME `x` {\"json\": [1, 2]}\n> tail";
    EXPECT_EQ(run_completion(prompt, model_, std::nullopt, script), "The answer.\n");
    const std::string arguments = test_support::read_bytes(temp_.path() / "arguments.txt");
    EXPECT_NE(arguments.find("-p\n" + prompt + "\n-n\n2048\n"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("-m\n" + fs::canonical(model_).string() + "\n"), std::string::npos);
}

TEST_F(RunCompletionTest, FailureMessages) {
    struct Case {
        const char* what;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit without diagnostic", "exit 3\n",
         "Local generation failed:\nllama.cpp exited with code 3."},
        {"diagnostic from stderr", "echo out; echo '  model load failed  ' >&2; exit 1\n",
         "Local generation failed:\nmodel load failed"},
        {"diagnostic from stdout", "echo 'only stdout'; exit 2\n",
         "Local generation failed:\nonly stdout"},
        {"last 500 characters",
         "printf 'head'; i=0; while [ $i -lt 100 ]; do printf '0123456789'; i=$((i+1)); done >&2; "
         "exit 1\n",
         "Local generation failed:\n" +
             [] {
                 std::string tail;
                 for (int i = 0; i < 50; ++i)
                     tail += "0123456789";
                 return tail;
             }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.body), c.message) << c.what;
    }
}

TEST_F(RunCompletionTest, MissingPartsAreReportedBeforeStarting) {
    auto message = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const GenerationError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(message([&] { run_completion("p", model_, std::nullopt, temp_.path() / "absent"); }),
              "Local AI runner file was not found.");
    EXPECT_EQ(message([&] {
                  run_completion("p", temp_.path() / "absent.gguf", std::nullopt, runner("exit 0"));
              }),
              "Local AI model file was not found.");
    RunnerPins pins = test_support::test_pins();
    const auto empty =
        test_support::test_environment(pins, temp_.path() / "none", temp_.path() / "none");
    EXPECT_EQ(
        message([&] { run_completion("p", model_, std::nullopt, std::nullopt, {}, 5.0, empty); }),
        "Local AI runner is not installed.");
    const fs::path not_executable = temp_.path() / "not-executable";
    test_support::write_bytes(not_executable, "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(message([&] {
                    run_completion("p", model_, std::nullopt, not_executable);
                }).starts_with("Local AI runner could not start: "));
}

TEST_F(RunCompletionTest, OutputLimitsCountCharacters) {
    // 2,000,001 characters on standard output with exit status 0 is still a failure.
    EXPECT_EQ(failure("head -c 2000001 /dev/zero | tr '\\0' 'a'; exit 0\n"),
              "Local generation returned too much output.");
    // 700,000 lines of a two-byte letter are 2,100,000 bytes but only 1,400,000 characters.
    const std::string answer =
        run_completion("p", model_, std::nullopt, runner("yes '\xc3\xa9' | head -n 700000\n"));
    EXPECT_EQ(answer.size(), 2'100'000u);
    // A flood on standard error alone is not an error.
    EXPECT_EQ(run_completion("p", model_, std::nullopt,
                             runner("head -c 3000000 /dev/zero >&2; echo fine\n")),
              "fine\n");
}

TEST_F(RunCompletionTest, TimeOutMessages) {
    EXPECT_EQ(failure("sleep 300\n", 0.5), "Local generation timed out.");
    // The line must have arrived before the time-out; the limit leaves it ample time to.
    EXPECT_EQ(failure("echo 'still loading' >&2; exec sleep 300\n", 5.0),
              "Local generation timed out.\nstill loading");
}

// The stop request comes once the runner has started (it leaves a file); the runner would sleep
// for five minutes, so only the stop ends it. How quickly is measured by the benchmarks.
TEST_F(RunCompletionTest, CancelEndsTheRunner) {
    test_support::adopt_orphans();
    const fs::path started = temp_.path() / "started";
    const std::string body = "touch '" + started.string() + "'; exec sleep 300\n";
    auto stop = [&] { return fs::exists(started); };
    bool cancelled = false;
    try {
        run_completion("p", model_, std::nullopt, runner(body), stop);
    } catch (const GenerationCancelled& error) {
        cancelled = true;
        EXPECT_STREQ(error.what(), "Generation cancelled");
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

TEST_F(RunCompletionTest, ChildIgnoringTerminationIsKilledAfterThreeSeconds) {
    const fs::path started = temp_.path() / "started";
    Clock::time_point asked{};
    auto stop = [&] {
        if (asked == Clock::time_point{} && fs::exists(started)) {
            asked = Clock::now();
        }
        return asked != Clock::time_point{};
    };
    EXPECT_THROW(run_completion("p", model_, std::nullopt,
                                runner("trap '' TERM\ntouch '" + started.string() +
                                       "'\nwhile :; do sleep 0.1; done\n"),
                                stop),
                 GenerationCancelled);
    // It ended, and not before the three seconds between terminate and kill had passed.
    EXPECT_GE(Clock::now() - asked, std::chrono::seconds(3));
}

TEST_F(RunCompletionTest, GpuProbeNeedsCudaInTheDeviceList) {
    RunnerPins pins = test_support::test_pins();
    const fs::path cuda_dir = temp_.path() / "user" / "runtime" / "llama-cuda12";
    auto env =
        test_support::test_environment(pins, temp_.path() / "res", temp_.path() / "user", true);
    struct Case {
        const char* script;
        bool usable;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"echo 'Available devices:'; echo '  Cuda0: NVIDIA RTX' >&2\n", true, "ready"},
        {"echo 'Available devices:'; echo '  CPU'\n", false, "missing_cuda"},
        {"echo CUDA0; exit 1\n", false, "missing_cuda"},
    };
    for (const auto& c : cases) {
        test_support::make_runner_folder(cuda_dir, "gpu", pins, c.script);
        write_runner_receipt(cuda_dir, pins.gpu_release.archive_sha256, "gpu", pins);
        EXPECT_EQ(gpu_runner_probe(env), c.usable) << c.script;
        EXPECT_EQ(runner_info("auto", env)["gpu_status"], c.status) << c.script;
        if (c.usable) {
            EXPECT_EQ(RunnerConfig::for_device("gpu", env), RunnerConfig::gpu_baseline());
            EXPECT_EQ(RunnerConfig::for_device("auto", env), RunnerConfig::gpu_baseline());
            EXPECT_EQ(runner_info("auto", env)["device"], "GPU");
        } else {
            EXPECT_EQ(RunnerConfig::for_device("auto", env), RunnerConfig::cpu_baseline());
            EXPECT_THROW(RunnerConfig::for_device("gpu", env), GenerationError);
        }
    }
}

}  // namespace
}  // namespace clipwise::generation
