// One completion against scripted runners: each case is a behaviour of a child process that the
// real runner cannot be made to show on demand (real_runner_test.cpp has what it can show).

#include <chrono>
#include <thread>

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

    test_support::ScopedUserData user_data_;
    test_support::TempDir temp_;
    fs::path model_;
    int count_ = 0;
};

TEST_F(RunCompletionTest, ReturnsTheAnswerAfterTheEchoedPrompt) {
    // Arguments: -m MODEL -f PROMPT_FILE ...; the file holds the prompt unchanged, is private to
    // this user and lies in the user-data temp folder.
    const fs::path script = runner(
        "printf 'llama banner\\n> %s\\n\\nThe answer.\\n' \"$(cat \"$4\")\"\n"
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n"
        "cp \"$4\" \"$(dirname \"$0\")/prompt-copy.txt\"\n"
        "stat -c %a \"$4\" > \"$(dirname \"$0\")/prompt-mode.txt\"\n");
    const std::string prompt = "Line one\n  \"quoted\" $HOME `x` {\"json\": [1, 2]}\n> tail";
    EXPECT_EQ(run_completion(prompt, model_, std::nullopt, script), "The answer.\n");
    const std::string arguments = test_support::read_bytes(temp_.path() / "arguments.txt");
    EXPECT_EQ(arguments.find(prompt), std::string::npos) << arguments;
    const fs::path temp_folder = user_data_.path() / "temp";
    const std::string file_argument = "-f\n" + temp_folder.string() + "/generate-";
    EXPECT_NE(arguments.find(file_argument), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("/prompt.txt\n-n\n2048\n"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("-m\n" + fs::canonical(model_).string() + "\n"), std::string::npos);
    EXPECT_EQ(test_support::read_bytes(temp_.path() / "prompt-copy.txt"), prompt + "\n");
    EXPECT_EQ(test_support::read_bytes(temp_.path() / "prompt-mode.txt"), "600\n");
    // Gone once the call has returned.
    EXPECT_TRUE(fs::is_empty(temp_folder));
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

// A runner that echoes the prompt and then writes its answer slowly, word by word; the first
// argument after the echo names the pause between words.
std::string slow_answer(int words, double pause, const std::string& after = "") {
    return "printf 'banner\\n> %s\\n\\n' \"$(cat \"$4\")\"\n"
           "i=0; while [ $i -lt " +
           std::to_string(words) + " ]; do printf 'word '; sleep " + std::to_string(pause) +
           "; i=$((i+1)); done\n" + after;
}

TEST_F(RunCompletionTest, AnAnswerStillComingIsNotEndedForBeingSlow) {
    // Eight words half a second apart: four seconds, against a one-second limit. The limit holds
    // until the answer begins; after that only a silence ends the run.
    const std::string answer =
        run_completion("p", model_, std::nullopt, runner(slow_answer(8, 0.5)), {}, 1.0);
    EXPECT_EQ(answer, "word word word word word word word word ");

    // An answer that begins and then stops coming is ended after the silence allowed.
    RunnerWatch watch;
    watch.answer_silence_seconds = 1.0;
    try {
        run_watched_completion("p", model_, std::nullopt,
                               runner(slow_answer(2, 0.1, "exec sleep 300\n")), {}, 600.0,
                               RunnerEnvironment::current(), {}, watch);
        ADD_FAILURE() << "no time-out";
    } catch (const GenerationError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Local generation timed out.\n", 0), 0u)
            << error.what();
    }
    // Before the answer begins, output on standard error does not count as an answer.
    EXPECT_EQ(failure("while :; do echo loading >&2; sleep 0.2; done\n", 1.0)
                  .rfind("Local generation timed out.\nloading", 0),
              0u);
}

TEST_F(RunCompletionTest, ProgressFollowsTheAnswerOnTheCallersThread) {
    const auto caller = std::this_thread::get_id();
    std::vector<RunnerProgress> seen;
    RunnerWatch watch;
    watch.progress = [&](const RunnerProgress& progress) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(progress);
    };
    const CompletionResult result = run_watched_completion(
        "p", model_, std::nullopt,
        runner("sleep 0.6\n" + slow_answer(5, 0.3) +
               "printf '\\n[ Prompt: 70.5 t/s | Generation: 11.25 t/s ]\\n\\nExiting...\\n'\n"),
        {}, 60.0, RunnerEnvironment::current(), {}, watch);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.front().answering);  // the runner was still "loading"
    EXPECT_TRUE(seen.front().answer.empty());
    std::size_t longest = 0;
    for (const RunnerProgress& progress : seen) {
        if (progress.answering) {
            EXPECT_EQ(std::string("word word word word word ").rfind(progress.answer, 0), 0u)
                << progress.answer;
            EXPECT_GE(progress.answer.size(), longest);  // it only grows
            longest = progress.answer.size();
        }
    }
    EXPECT_GE(longest, std::string("word word").size());
    EXPECT_EQ(result.speed, (RunnerSpeed{70.5, 11.25}));
}

TEST(RunnerSpeedReport, ReadFromTheRunnersLastSpeedLine) {
    struct Case {
        const char* output;
        std::optional<RunnerSpeed> speed;
    };
    const Case cases[] = {
        {"answer\n[ Prompt: 70.1 t/s | Generation: 11.2 t/s ]\n\nExiting...",
         RunnerSpeed{70.1, 11.2}},
        {"[ Prompt: 1.0 t/s | Generation: 2.0 t/s ]\n[ Prompt: 3.5 t/s | Generation: 4.5 t/s ]",
         RunnerSpeed{3.5, 4.5}},
        {"[ Prompt: 0.0 t/s | Generation: 11.2 t/s ]", std::nullopt},
        {"[ Prompt: nan t/s | Generation: 11.2 t/s ]", std::nullopt},
        {"[ Prompt: 70.1 t/s ]", std::nullopt},
        {"no report", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_runner_speed(c.output), c.speed) << c.output;
    }
}

TEST(GenerationTimeLimit, FollowsPromptTokensAndSpeedNeverBelowTheFloor) {
    const RunnerSpeed fast{500.0, 100.0};
    const RunnerSpeed small_model_here{70.0, 11.0};  // SmolLM2-135M on two busy cores
    const RunnerSpeed slow{5.0, 1.0};
    EXPECT_EQ(generation_time_limit(100, 32, fast), MIN_GENERATION_LIMIT_SECONDS);
    EXPECT_EQ(generation_time_limit(0, 0, std::nullopt), MIN_GENERATION_LIMIT_SECONDS);
    // A 10-minute talk's prompt (about 16,000 characters) and 2048 answer tokens.
    const double here = generation_time_limit(16000, 2048, small_model_here);
    const double expected_here = 16000.0 / 4 / 70.0 + 2048 / 11.0;  // about 4 characters a token
    EXPECT_GE(here, 2.0 * expected_here);
    EXPECT_GT(generation_time_limit(16000, 2048, slow), here);
    EXPECT_GT(generation_time_limit(32000, 2048, small_model_here), here);
    EXPECT_GT(generation_time_limit(16000, 4096, small_model_here), here);
    // Unmeasured: assumed slower than the small model here.
    EXPECT_GT(generation_time_limit(16000, 2048, std::nullopt), here);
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
