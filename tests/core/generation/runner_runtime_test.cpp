#include "core/generation/runner_runtime.h"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/generation/runner_receipts.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The thread count is set by hand because the baseline takes it from the machine; the other values
// are the baseline's own. The prompt is handed over as a file path, not as text on the command
// line.
TEST(RunnerCommand, CpuBaselineInExactOrder) {
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.threads = 6;
    const Strings command =
        build_command("/opt/llama/llama-cli", "/m/model.gguf", "/u/temp/prompt.txt", config);
    EXPECT_EQ(command, (Strings{"/opt/llama/llama-cli",
                                "-m",
                                "/m/model.gguf",
                                "-f",
                                "/u/temp/prompt.txt",
                                "-n",
                                "2048",
                                "-t",
                                "6",
                                "-c",
                                "8192",
                                "--temp",
                                "0.6",
                                "--top-p",
                                "0.9",
                                "--repeat-penalty",
                                "1.1",
                                "-ngl",
                                "0",
                                "--no-display-prompt",
                                "--single-turn",
                                "--simple-io"}));
}

// A seed of 0 adds no argument; other values, negative ones included, add "-s" and the number at
// the very end.
TEST(RunnerCommand, SeedAndRealsAsWritten) {
    const std::vector<std::pair<int, Strings>> seeds = {
        {0, {}}, {1, {"-s", "1"}}, {-5, {"-s", "-5"}}};
    for (const auto& [seed, tail] : seeds) {
        RunnerConfig config = RunnerConfig::gpu_baseline();
        config.seed = seed;
        config.temperature = 0.0;
        config.top_p = 1.0;
        // In binary floating point this sum is not exactly 0.3. The command has to carry the
        // digits that read back as the same number, while whole values such as 0.0 and 1.0 keep
        // their decimal part.
        config.repeat_penalty = 0.1 + 0.2;
        const Strings command = build_command("r", "m", "p", config);
        // The first 22 entries are fixed: the program, eight options with a value each after "-m"
        // and "-f" have taken theirs included in that count, and three plain flags. What follows
        // can only be the seed. A new option in the command moves this offset and the indexes
        // below.
        const Strings after_flags(command.begin() + 22, command.end());
        EXPECT_EQ(after_flags, tail) << seed;
        EXPECT_EQ(command[12], "0.0");
        EXPECT_EQ(command[14], "1.0");
        EXPECT_EQ(command[16], "0.30000000000000004");
        EXPECT_EQ(command[18], "999");
    }
}

TEST(RunnerConfigTest, BaselinesAndStoredForm) {
    const RunnerConfig cpu = RunnerConfig::cpu_baseline();
    EXPECT_GE(cpu.threads, 1);
    EXPECT_LE(cpu.threads, 8);
    EXPECT_EQ(cpu.threads, default_thread_count());
    EXPECT_EQ(cpu.n_gpu_layers, 0);
    EXPECT_EQ(cpu.device_mode, "cpu");
    const RunnerConfig gpu = RunnerConfig::gpu_baseline();
    EXPECT_EQ(gpu.n_gpu_layers, 999);
    EXPECT_EQ(gpu.device_mode, "gpu");
    // An indent of -1 gives one line without spaces, and the order of the fields is part of the
    // check. The thread count is spliced in because it differs between machines.
    EXPECT_EQ(json::dump(cpu.to_dict(), -1),
              "{\"n_gpu_layers\":0,\"threads\":" + std::to_string(cpu.threads) +
                  ",\"ctx_size\":8192,\"temperature\":0.6,\"top_p\":0.9,\"repeat_penalty\":1.1,"
                  "\"max_tokens\":2048,\"seed\":0,\"device_mode\":\"cpu\"}");
}

TEST(RunnerConfigTest, ThreadsFollowTheIdleProcessors) {
    struct Case {
        int threads;
        std::optional<double> idle;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {8, std::nullopt, 8},  // unknown: as configured
             {8, 15.0, 8},          // never more than configured
             {8, 3.4, 3},           // rounded to the nearest
             {8, 3.5, 4},
             {2, 1.49, 1},
             {2, 0.0, 1},  // every processor busy: still one
             {2, -0.2, 1},
             {1, 0.9, 1},
             {4, nan, 4},
         }) {
        EXPECT_EQ(threads_for_idle_processors(c.threads, c.idle), c.expected)
            << c.threads << " threads, idle " << (c.idle ? *c.idle : -1.0);
    }
}

TEST(RunnerConfigTest, BusyProcessorsLengthenTheExpectedTime) {
    struct Case {
        int threads;
        std::optional<double> idle;
        double expected;
    };
    for (const Case& c : std::vector<Case>{
             {2, std::nullopt, 1.0},
             {2, 2.0, 1.0},
             {2, 14.0, 1.0},  // idle beyond what the run needs does not speed it up
             {8, 4.0, 2.0},
             {2, 1.0, 2.0},
             {2, 0.5, 4.0},
             {2, 0.0, 4.0},  // every processor busy: at most four times
             {1, 0.1, 4.0},
         }) {
        EXPECT_DOUBLE_EQ(busy_slowdown(c.threads, c.idle), c.expected)
            << c.threads << " threads, idle " << (c.idle ? *c.idle : -1.0);
    }
}

TEST(PromptEcho, CutAfterTheLastEcho) {
    const std::string prompt = "Return {\"a\": 1}\nplease";
    struct Case {
        std::string output;
        std::string expected;
    };
    // The cut comes after the last echo, so in the second case " first" is lost along with the
    // earlier echo. Blank space in front of the answer goes, carriage return included, but
    // trailing space and "Exiting..." stay. A shortened echo is recognised by its "(truncated)"
    // mark, and output without an echo comes back unchanged.
    const std::vector<Case> cases = {
        {"banner\n> " + prompt + "\n\r\n  answer\n\nExiting...\n", "answer\n\nExiting...\n"},
        {"> " + prompt + " first\n> " + prompt + "\nsecond  \n", "second  \n"},
        {"banner\n> Return {\"a\": ... (truncated)\n answer", "answer"},
        {"plain answer without markers", "plain answer without markers"},
        {"> " + prompt, ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove_prompt_echo(c.output, prompt), c.expected) << c.output;
    }
    // With an empty prompt the bare "> " must not pass for an echo, or the output would shrink to
    // "x".
    EXPECT_EQ(remove_prompt_echo("> \nx", ""), "> \nx");
}

// Runner folders in the order of the search: shipped CUDA, user CUDA, shipped CPU, user CPU.
class RunnerDiscoveryTest : public ::testing::Test {
protected:
    fs::path resources() const { return temp_.path() / "resources"; }
    fs::path user_data() const { return temp_.path() / "user"; }
    // The flag only states whether a GPU is reported; it installs nothing.
    RunnerEnvironment env(bool gpu) const {
        return test_support::test_environment(pins_, resources(), user_data(), gpu);
    }
    // Files first, then the receipt, with the archive digest of the same type; the writer throws
    // if folder, type and digest do not belong together.
    void install(const fs::path& folder, const char* type) {
        test_support::make_runner_folder(folder, type, pins_);
        write_runner_receipt(folder, pins_.release(type).archive_sha256, type, pins_);
    }

    test_support::TempDir temp_;
    RunnerPins pins_ = test_support::test_pins();
};

TEST_F(RunnerDiscoveryTest, ModesSearchTheirFoldersInPriorityOrder) {
    install(user_data() / "runtime" / "llama-cuda12", "gpu");
    install(user_data() / "runtime" / "llama", "cpu");
    // An unvalidated runner in the shipped CPU folder: found, but never validated.
    test_support::write_script(resources() / "llama" / "main", "exit 0\n");

    // The search returns resolved paths, so the expected ones are resolved too; the temporary
    // folder may itself lie behind a link.
    const fs::path gpu_runner = fs::canonical(user_data() / "runtime/llama-cuda12/llama-cli");
    const fs::path cpu_runner = fs::canonical(user_data() / "runtime/llama/llama-cli");
    const fs::path shipped = fs::canonical(resources() / "llama/main");

    auto candidates = runner_candidates("auto", env(false));
    // There is no shipped CUDA folder, so the user's one leads the list. The list ignores that no
    // GPU is present; that matters only when a runner is chosen.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].path, gpu_runner);
    EXPECT_EQ(candidates[0].runner_type, "gpu");
    EXPECT_EQ(candidates[1].path, shipped);
    EXPECT_EQ(candidates[2].runner_type, "cpu");

    // The same mode gives two answers: find_runner stops at the first runner it meets, while
    // find_validated_runner passes over the one without a receipt and goes on to the user's
    // folder.
    EXPECT_EQ(find_runner("cpu", env(false)), shipped);
    EXPECT_EQ(find_validated_runner("cpu", env(false)), cpu_runner);
    // Without an NVIDIA GPU, "auto" skips the valid CUDA runner; "gpu" still finds it.
    EXPECT_EQ(find_validated_runner("auto", env(false)), cpu_runner);
    EXPECT_EQ(find_validated_runner("", env(false)), cpu_runner);
    // The mode is matched without regard to case.
    EXPECT_EQ(find_validated_runner("GPU", env(false)), gpu_runner);
    EXPECT_EQ(find_validated_runner("auto", env(true)), gpu_runner);
    // An unknown mode finds nothing here, whereas RunnerConfig::for_device below answers it with
    // the CPU baseline.
    EXPECT_FALSE(find_runner("tpu", env(true)));
    EXPECT_FALSE(runner_available("tpu", env(true)));

    // Without a folder the mode picks the runner to fingerprint; with a folder, as in the next
    // check, its own receipt tells the type.
    EXPECT_EQ(runner_fingerprint(std::nullopt, "cpu", env(false)),
              runner_manifest_fingerprint("cpu", pins_));
    EXPECT_EQ(runner_fingerprint(gpu_runner.parent_path(), std::nullopt, env(false)),
              runner_manifest_fingerprint("gpu", pins_));
    // A folder without a receipt gives an empty fingerprint, not an exception.
    EXPECT_EQ(runner_fingerprint(shipped.parent_path(), std::nullopt, env(false)), "");
    EXPECT_EQ(runner_fingerprint(std::nullopt, "cpu", env(false)),
              runner_fingerprint(std::nullopt, std::nullopt, env(false)));
}

TEST_F(RunnerDiscoveryTest, ForcedGpuRefusesWithoutGpuOrRunner) {
    // The CUDA runner is valid at first, so the missing GPU is the sole reason for the first
    // refusal. It is removed later and a GPU reported, which leaves the missing runner as the
    // reason for the second.
    install(user_data() / "runtime" / "llama-cuda12", "gpu");
    // Turns the outcome into text so that both refusals compare in one line. A call that returns
    // gives "no error", which matches neither message.
    auto message_of = [](const auto& call) {
        try {
            call();
        } catch (const GenerationError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message_of([&] { RunnerConfig::for_device("gpu", env(false)); }),
              "Force GPU is selected, but no compatible NVIDIA GPU/driver is available.");
    fs::remove_all(user_data() / "runtime" / "llama-cuda12");
    EXPECT_EQ(message_of([&] { RunnerConfig::for_device("GPU", env(true)); }),
              "Force GPU is selected, but the validated CUDA llama.cpp runner is missing. Run "
              "Repair local AI.");
    // The CUDA folder is gone by now, so "auto" settles for the CPU without an error even though a
    // GPU is present; only a forced GPU throws.
    EXPECT_EQ(RunnerConfig::for_device("auto", env(true)), RunnerConfig::cpu_baseline());
    EXPECT_EQ(RunnerConfig::for_device("cpu", env(true)), RunnerConfig::cpu_baseline());
    EXPECT_EQ(RunnerConfig::for_device("whatever", env(true)), RunnerConfig::cpu_baseline());
}

TEST_F(RunnerDiscoveryTest, SummaryWithoutGpu) {
    json::Json info = runner_info("auto", env(false));
    EXPECT_EQ(info["available"], false);
    EXPECT_EQ(info["gpu_status"], "not_available");
    EXPECT_EQ(info["device"], "CPU");
    // With nothing installed, the summary still names the user's CPU folder.
    EXPECT_EQ(info["runtime_dir"], (user_data() / "runtime" / "llama").string());

    install(resources() / "llama", "cpu");
    info = runner_info("auto", env(false));
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (Strings{"pinned_version", "available", "path", "runtime_dir",
                             "gpu_runtime_dir", "device", "runner_type", "gpu_available",
                             "gpu_status", "cuda_required", "cudnn_required"}));
    EXPECT_EQ(info["pinned_version"], "b9888");
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["path"], fs::canonical(resources() / "llama/llama-cli").string());
    EXPECT_EQ(info["runner_type"], "cpu_only");
    EXPECT_EQ(info["cuda_required"], "cublas64_12.dll, cublasLt64_12.dll, cudart64_12.dll");
    EXPECT_EQ(info["cudnn_required"], false);

    // With a GPU but no CUDA runner: a CPU runner alone, or a half-filled CUDA folder.
    EXPECT_EQ(runner_info("auto", env(true))["gpu_status"], "cpu_only_runner");
    fs::create_directories(user_data() / "runtime" / "llama-cuda12");
    // One CUDA library without a runner or receipt is enough to turn the status from
    // "cpu_only_runner" into "missing_cuda".
    test_support::write_bytes(user_data() / "runtime/llama-cuda12/cudart64_12.dll", "x");
    EXPECT_EQ(runner_info("auto", env(true))["gpu_status"], "missing_cuda");
    // Both places have to be emptied, since a runner left in either would still be found.
    fs::remove_all(resources() / "llama");
    fs::remove_all(user_data() / "runtime");
    EXPECT_EQ(runner_info("cpu", env(true))["gpu_status"], "missing_runner");
}

}  // namespace
}  // namespace clipwise::generation
