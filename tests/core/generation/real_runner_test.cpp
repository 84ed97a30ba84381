// The llama.cpp runner that the build placed in its resource folder "llama", run for real on the
// tiny GGUF model that tests/support/make_tiny_gguf.py generates (it answers any prompt with
// {"status":"ready"}), and on the small instruct model where a run must last: everything about a
// completion that the real runner shows on demand.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/generation/runner_receipts.h"
#include "core/generation/runner_runtime.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const fs::path kRunnerDir = CLIPWISE_TEST_RUNNER_DIR;
const fs::path kTinyModel = CLIPWISE_TEST_TINY_GGUF;

// Greedy decoding with a fixed seed in a small context: the tiny model's answer is fixed.
RunnerConfig greedy_config(int ctx_size) {
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.ctx_size = ctx_size;
    config.max_tokens = 32;
    config.temperature = 0.0;
    config.seed = 1;
    return config;
}

class RealRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kRunnerDir / "llama-cli"))
            << "no llama.cpp runner was placed in " << kRunnerDir << "; run scripts/setup";
        ASSERT_TRUE(fs::is_regular_file(kTinyModel))
            << "the tiny GGUF model was not generated; run scripts/setup";
    }
    test_support::ScopedUserData user_data_;
};

TEST_F(RealRunnerTest, PlacedFolderIsFoundAndValidatedLikeAnInstalledOne) {
    const RunnerEnvironment env = RunnerEnvironment::current();
    EXPECT_EQ(find_validated_runner("cpu", env), fs::canonical(kRunnerDir / "llama-cli"));
    EXPECT_EQ(find_validated_runner("auto", env), fs::canonical(kRunnerDir / "llama-cli"));
    EXPECT_FALSE(find_validated_runner("gpu", env));
    EXPECT_TRUE(validate_runner_receipt(kRunnerDir, "cpu"));
    EXPECT_EQ(runner_fingerprint(), runner_manifest_fingerprint("cpu"));
    const json::Json info = runner_info("auto", env);
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["device"], "CPU");

    // A copy with one extra file is refused until the file is gone again.
    const fs::path copy = user_data_.path() / "runtime" / "llama";
    fs::create_directories(copy.parent_path());
    fs::copy(kRunnerDir, copy);
    EXPECT_TRUE(validate_runner_receipt(copy, "cpu"));
    fs::copy_file(kRunnerDir / "llama-cli", copy / "llama-cli.bak");
    EXPECT_FALSE(validate_runner_receipt(copy, "cpu"));
    fs::remove(copy / "llama-cli.bak");
    EXPECT_TRUE(validate_runner_receipt(copy, "cpu"));
}

TEST_F(RealRunnerTest, AcceptsTheCommandLineAndAnswersAfterTheEcho) {
    // The prompt holds JSON of its own, which must not come back as the answer.
    const std::string prompt = "Return JSON like {\"status\": \"example\"}.\nNothing else.";
    const std::string answer = run_completion(prompt, kTinyModel, greedy_config(1024));
    EXPECT_TRUE(answer.starts_with("{\"status\":\"ready\"}")) << answer;
    EXPECT_EQ(answer.find("example"), std::string::npos) << answer;
}

TEST_F(RealRunnerTest, APromptLongerThanTheContextFailsWithTheRunnersOwnLine) {
    // The runner refuses with an error line on standard output and exit status 0.
    const std::string prompt(2000, 'x');  // this model reads one token per byte
    std::string message;
    try {
        run_completion(prompt, kTinyModel, greedy_config(256));
    } catch (const GenerationError& error) {
        message = error.what();
    }
    EXPECT_TRUE(message.starts_with("Local generation failed:\nError: request (")) << message;
    EXPECT_TRUE(message.ends_with(
        " tokens) exceeds the available context size (256 tokens), try increasing it"))
        << message;
}

// The runner stopped and let go again and again by the test, as processors that other programs
// keep busy slow it: its answer comes in bursts and the run outlasts its time limit, yet it is
// not ended while tokens still come. Stopped for good, it is ended once the silence allowed has
// passed, and no runner is left behind.
TEST_F(RealRunnerTest, ASlowedRunStillWritingIsNotEndedButASilentOneIs) {
    const fs::path model = CLIPWISE_TEST_SMOLLM2_GGUF;
    ASSERT_TRUE(fs::is_regular_file(model))
        << "the SmolLM2 test model is missing; run scripts/setup";
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.threads = 1;
    config.ctx_size = 2048;
    config.max_tokens = 400;  // this prompt and seed write to the limit
    config.seed = 3;
    const std::string prompt = "Write a long story about a baker and her sourdough starter.";
    // The model is loaded and the prompt read well before it, also on busy machines; the answer
    // it has to write then takes far longer, slowed down.
    constexpr double kLimit = 10.0;

    struct Seen {
        std::atomic<bool> answering{false};
        std::atomic<std::size_t> answer_chars{0};
        std::atomic<bool> finished{false};
        // Told when the answer begins or the run ends.
        std::mutex mutex;
        std::condition_variable changed;
        void tell(std::atomic<bool>& flag, bool value) {
            {
                const std::lock_guard lock(mutex);
                flag.store(value);
            }
            changed.notify_all();
        }
    };
    // Runs one completion on a worker thread while `slow_down` works on the runner from this one.
    auto watched_run = [&](double silence, const std::function<void(long, Seen&)>& slow_down) {
        Seen seen;
        RunnerWatch watch;
        watch.answer_silence_seconds = silence;
        watch.progress = [&seen](const RunnerProgress& progress) {
            seen.answer_chars.store(progress.answer.size());
            seen.tell(seen.answering, progress.answering);
        };
        std::string failure;
        std::string answer;
        std::thread worker([&] {
            try {
                answer = run_watched_completion(prompt, model, config, kRunnerDir / "llama-cli", {},
                                                kLimit, RunnerEnvironment::current(), {}, watch)
                             .answer;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            seen.tell(seen.finished, true);
        });
        {
            // The runner is there once its answer begins; the limit only catches a hang.
            std::unique_lock lock(seen.mutex);
            seen.changed.wait_for(lock, std::chrono::minutes(5), [&seen] {
                return seen.answering.load() || seen.finished.load();
            });
        }
        long runner = 0;
        for (const auto& child : test_support::running_children_of(::getpid())) {
            if (child.name == "llama-cli") {
                runner = static_cast<long>(child.pid);
            }
        }
        if (runner != 0 && !seen.finished.load()) {
            slow_down(runner, seen);
        }
        worker.join();
        return std::pair{failure, answer};
    };

    // Held still nineteen twentieths of the time until well past the limit, then let go. (The
    // sleeps below are the slowing itself, the stand-in for processors other programs keep busy,
    // not waits for an event.)
    std::vector<std::size_t> past_limit;  // answer sizes seen after the limit
    const auto start = Clock::now();
    const auto [slowed_failure, answer] = watched_run(30.0, [&](long runner, Seen& seen) {
        while (!seen.finished.load() && seconds_since(start) < kLimit + 5.0) {
            ::kill(static_cast<pid_t>(runner), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(950));
            ::kill(static_cast<pid_t>(runner), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (seconds_since(start) > kLimit) {
                past_limit.push_back(seen.answer_chars.load());
            }
        }
        ::kill(static_cast<pid_t>(runner), SIGCONT);
    });
    EXPECT_EQ(slowed_failure, "");
    EXPECT_GT(seconds_since(start), kLimit);
    // Tokens still came after the limit had passed.
    ASSERT_GE(past_limit.size(), 2u);
    EXPECT_GT(past_limit.back(), past_limit.front());
    EXPECT_GE(answer.size(), past_limit.back());

    // Stopped for good once its answer begins: ended after the silence allowed, and the stopped
    // child (which cannot act on a request to end) is killed.
    const auto silent_start = Clock::now();
    const std::string silent_failure = watched_run(2.0, [](long runner, Seen&) {
                                           ::kill(static_cast<pid_t>(runner), SIGSTOP);
                                       }).first;
    EXPECT_TRUE(silent_failure.starts_with("Local generation timed out.")) << silent_failure;
    EXPECT_LT(seconds_since(silent_start), kLimit + 60.0);
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

}  // namespace
}  // namespace clipwise::generation
