// Status checks of the local AI components on a folder with a model of the size of the default
// model (2.5 GB): the first call of `validation_receipt_valid` and of `component_report` hashes
// the model (and the runner folder), repeated calls are answered from the hash record and the
// validation cache. Status panels call these on the interface thread, so the repeated calls are
// the figure that matters (target: under 5 ms). `sha256sum` of the same file is the peer of the
// first call. Prints figures; never fails on a time.
//
// Usage: bench_local_ai_status [size in MiB, default: the size of the default model]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/model_hash_record.h"
#include "core/generation/readiness.h"
#include "core/generation/runner_runtime.h"
#include "core/net/file_digest.h"
#include "test_support/temp_dir.h"

namespace {

using namespace clipwise;
using namespace clipwise::generation;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write_model(const fs::path& path, std::int64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1024 * 1024 / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    std::int64_t written = 0;
    bool first = true;
    while (written < bytes) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        if (first) {
            std::copy_n("GGUF", 4, reinterpret_cast<char*>(block.data()));
            first = false;
        }
        const auto chunk = std::min<std::int64_t>(bytes - written, 1024 * 1024);
        out.write(reinterpret_cast<const char*>(block.data()), chunk);
        written += chunk;
    }
}

struct Timing {
    double first_ms = 0;
    double mean_ms = 0;
    double median_ms = 0;
    double max_ms = 0;
};

template <typename Call>
Timing measure(Call call, int repeats) {
    Timing timing;
    auto start = Clock::now();
    call();
    timing.first_ms = ms_since(start);
    std::vector<double> took;
    for (int i = 0; i < repeats; ++i) {
        start = Clock::now();
        call();
        took.push_back(ms_since(start));
        timing.mean_ms += took.back() / repeats;
    }
    std::sort(took.begin(), took.end());
    timing.median_ms = took[took.size() / 2];
    timing.max_ms = took.back();
    return timing;
}

void print(const char* name, const Timing& timing) {
    std::printf(
        "%-26s first %9.1f ms | repeated: median %6.3f ms, mean %6.3f ms, max %7.3f ms %s\n", name,
        timing.first_ms, timing.median_ms, timing.mean_ms, timing.max_ms,
        timing.median_ms < 5.0 ? "(median under 5 ms)" : "(median over 5 ms)");
}

// The machine's load while the figures were taken (other builds make single calls slower).
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t size = argc > 1 ? std::atoll(argv[1]) * 1024 * 1024 : get_model().size_bytes;
    test_support::ScopedUserData user_data;
    const LocalAiEnvironment env = LocalAiEnvironment::current();
    const auto runner = find_validated_runner("cpu", env.runner);
    if (!runner) {
        std::printf("no validated llama.cpp runner in %s; build the project after scripts/setup\n",
                    (env.runner.resource_dir / "llama").string().c_str());
        return 0;
    }

    TextModel model;
    model.model_id = "bench-model";
    model.display_name = "Benchmark model";
    model.filename = "bench-model.gguf";
    model.url = "https://localhost/bench-model.gguf";
    model.size_bytes = size;
    const fs::path path = model_path(model);
    std::printf("writing a %.2f GB model file ...\n", static_cast<double>(size) / 1e9);
    write_model(path, size);

    auto start = Clock::now();
    process::ProcessOptions peer;
    peer.program = "/usr/bin/sha256sum";
    peer.arguments = {path.string()};
    const auto peer_result = process::run_process(peer);
    const double peer_ms = ms_since(start);
    model.sha256 = peer_result.stdout_text.substr(0, 64);

    // The receipt a smoke test would have written for this file and the build's runner.
    const auto state = model_file_state(path).value();
    const std::string now = clock::utc_timestamp();
    const json::Json receipt = {
        {"schema", 3},
        {"smoke_version", "smoke-1"},
        {"model_id", model.model_id},
        {"model_sha256", model.sha256},
        {"model_size", state.size},
        {"model_mtime_ns", state.mtime_ns},
        {"runners",
         {{"cpu",
           {{"runner_tag", env.runner.pins->tag},
            {"runner_fingerprint", runner_fingerprint(runner->parent_path(), "cpu", env.runner)},
            {"validated_at", now}}}}},
        {"validated_at", now}};
    json::write_file(model_receipt_path(model), receipt);

    const int repeats = 200;
    std::printf("load average (1, 5 min): %s\n", load_average().c_str());
    std::printf("sha256sum of the model       %9.1f ms (peer of a first call)\n", peer_ms);
    bool valid = false;
    print("validation_receipt_valid",
          measure([&] { valid = validation_receipt_valid(model, std::nullopt, "auto", env); },
                  repeats));
    forget_model_digest(path);
    std::string state_text;
    print("component_report",
          measure([&] { state_text = component_report(model, "auto", env).state; }, repeats));
    std::printf("receipt valid: %s, component state: %s, full model hashes: %zu\n",
                valid ? "yes" : "no", state_text.c_str(), model_hashes_computed());
    return 0;
}
