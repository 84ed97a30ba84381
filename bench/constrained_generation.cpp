// One generation on a real small instruct model (SmolLM2-135M-Instruct from the set-up's cache)
// for a 10-minute talk with default settings, with the answer grammar and without it (the
// runner's answer left free, read by the tolerant answer readers): wall time, retries, repair
// warnings and whether a result came back. Prints figures; never fails on a time.
//
// Usage: bench_constrained_generation [runs per mode, default 1] [model file, "-" for the set-up's]
//                                     [threads, default the program's own]
//                                     [grammar|free|both, default both]
//                                     [busy processes, default 0]
//                                     [fit|fixed, default fit]
//
// Before the runs the model's speed on this computer is measured as the set-up's smoke test
// measures it, so the time limit follows the machine as in the program. Each run prints the
// time to the first result card (the first answer field complete), the total time, the
// runner's answer tokens a second, the runner threads it got, the time limit chosen and
// whether the run was ended by it. "Busy processes" spin on the processors during the runs.
//
// The runner gets no more threads than there are idle processors just before a run, as in the
// program ("fit"); "fixed" gives it the threads asked for whatever the load. To see a machine
// with fewer cores, pin everything to some of them: `taskset -c 2,3 bench_constrained_generation
// 3 - 2 grammar 2` (the spinning processes inherit the pinning).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/platform.h"
#include "core/generation/generator.h"
#include "core/generation/runner_runtime.h"
#include "test_support/busy_processors.h"
#include "test_support/chapter_checks.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"

namespace {

using namespace clipwise;
using namespace clipwise::generation;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    int threads = 0;
    bool ended_by_limit = false;
    double first_card = -1;  // seconds to the first complete field; -1: none
    double tokens_per_second = 0;
    double limit = 0;
    long retries = 0;
    std::size_t warnings = 0;
    std::size_t titles = 0;
    std::size_t hashtags = 0;
    std::size_t chapters = 0;
    std::size_t chapter_faults = 0;
    bool result = false;
    std::string failure;
};

Run run_once(const Transcript& talk, const ModelFile& model, bool constrained, int seed,
             int threads, bool fit) {
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.seed = seed;
    config.threads = threads;
    CompletionFunction complete = runner_complete(model, config, {}, "cpu");
    if (!constrained) {
        complete.constrained_call = nullptr;  // a runner that takes no grammar
    }
    complete.runs->fit_threads_to_idle = fit;
    Run run;
    std::vector<std::string> stages;
    const auto start = Clock::now();
    auto live = [&](const LiveProgress& update) {
        if (run.first_card < 0 && !update.fields.empty()) {
            run.first_card = std::chrono::duration<double>(Clock::now() - start).count();
        }
    };
    try {
        const GeneratedOutputs outputs = generate(
            talk, content::ContentSettings{}, complete, nullptr, std::nullopt,
            [&](const std::string& stage) { stages.push_back(stage); }, live);
        run.result = true;
        run.warnings = outputs.warnings.size();
        run.titles = outputs.youtube_titles.size();
        run.hashtags = outputs.hashtags.size();
        run.chapters = outputs.chapters.size();
        run.chapter_faults = test_support::platform_chapter_faults(outputs.chapters, talk).size();
    } catch (const std::exception& error) {
        run.ended_by_limit = std::string(error.what()).starts_with("Local generation timed out.");
        run.failure = std::string(error.what()).substr(0, 120);
        std::replace(run.failure.begin(), run.failure.end(), '\n', ' ');
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.retries = std::count(stages.begin(), stages.end(), STAGE_RETRYING);
    run.limit = complete.runs->time_limit_seconds;
    run.threads = complete.runs->threads;
    if (complete.runs->reported_speed) {
        run.tokens_per_second = complete.runs->reported_speed->answer_tokens_per_second;
    }
    return run;
}

// The model's speed here, measured with the smoke test's prompt and settings.
std::optional<RunnerSpeed> measure_speed(const ModelFile& model, int threads, bool fit) {
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.ctx_size = 1024;
    config.max_tokens = 32;
    config.temperature = 0.0;
    config.seed = 1;
    config.threads =
        fit ? threads_for_idle_processors(threads, platform::idle_processors(IDLE_SAMPLE_WINDOW))
            : threads;
    return run_watched_completion("/no_think\nReturn only a JSON object with status set to ready.",
                                  model.path, config, std::nullopt, {}, 180.0,
                                  RunnerEnvironment::current(), {}, RunnerWatch{})
        .speed;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const fs::path model_path = argc > 2 && std::string(argv[2]) != "-"
                                    ? fs::path(argv[2])
                                    : fs::path(CLIPWISE_BENCH_SMOLLM2_GGUF);
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : default_thread_count();
    const std::string modes = argc > 4 ? argv[4] : "both";
    const int busy = argc > 5 ? std::max(0, std::atoi(argv[5])) : 0;
    const std::string threads_rule = argc > 6 ? argv[6] : "fit";
    if (threads_rule != "fit" && threads_rule != "fixed") {
        std::fprintf(stderr, "the threads rule is fit or fixed, not %s\n", threads_rule.c_str());
        return 2;
    }
    std::vector<bool> constrained_modes;
    if (modes == "grammar" || modes == "both") {
        constrained_modes.push_back(true);
    }
    if (modes == "free" || modes == "both") {
        constrained_modes.push_back(false);
    }
    if (constrained_modes.empty()) {
        std::fprintf(stderr, "the mode is grammar, free or both, not %s\n", modes.c_str());
        return 2;
    }
    if (!fs::is_regular_file(model_path)) {
        std::fprintf(stderr, "no model at %s; run scripts/setup\n", model_path.c_str());
        return 1;
    }
    test_support::ScopedUserData user_data;
    ModelFile model = named_model_file(model_path);
    if (const auto speed = measure_speed(model, threads, threads_rule == "fit")) {
        model.speeds["cpu"] = *speed;
        std::printf("measured here: prompt %.1f tokens/s, answer %.1f tokens/s\n",
                    speed->prompt_tokens_per_second, speed->answer_tokens_per_second);
    } else {
        std::printf("the runner reported no speed; the limit assumes a slow model\n");
    }
    const Transcript talk = test_support::talk_transcript({.minutes = 10});
    std::printf(
        "model %s, 10-minute talk (%zu segments), default settings, %d run(s) per mode, %d "
        "runner thread(s) (%s), %u usable processor(s), %d busy process(es)\n",
        model.name.c_str(), talk.segments.size(), runs, threads, threads_rule.c_str(),
        platform::usable_processor_count(), busy);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) {
        std::printf("load average before the runs: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    }
    const test_support::Spinners spinners(busy);
    std::printf("%-12s %4s %9s %12s %8s %7s %8s %6s %8s %9s %7s %7s %9s %9s %15s  %s\n", "mode",
                "run", "wall_s", "first_card_s", "tok/s", "threads", "limit_s", "ended", "retries",
                "warnings", "result", "titles", "hashtags", "chapters", "chapter_faults",
                "failure");
    for (const bool constrained : constrained_modes) {
        double total = 0;
        int results = 0;
        for (int i = 0; i < runs; ++i) {
            const Run run =
                run_once(talk, model, constrained, 11 + i, threads, threads_rule == "fit");
            total += run.seconds;
            results += run.result ? 1 : 0;
            std::printf(
                "%-12s %4d %9.1f %12.1f %8.1f %7d %8.0f %6s %8ld %9zu %7s %7zu %9zu %9zu %15zu  "
                "%s\n",
                constrained ? "grammar" : "no-grammar", i + 1, run.seconds, run.first_card,
                run.tokens_per_second, run.threads, run.limit, run.ended_by_limit ? "yes" : "no",
                run.retries, run.warnings, run.result ? "yes" : "no", run.titles, run.hashtags,
                run.chapters, run.chapter_faults, run.failure.c_str());
            std::fflush(stdout);
        }
        std::printf("%-12s mean wall %.1f s, results %d/%d\n",
                    constrained ? "grammar" : "no-grammar", total / runs, results, runs);
    }
    return 0;
}
