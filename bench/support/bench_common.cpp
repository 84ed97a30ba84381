/*
 * Gives the benchmarks four independent helpers that keep no state: one runs a setup script, two
 * read figures from the system and one sorts samples.
 */
#include "bench_common.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/base/process_runner.h"

namespace clipwise::bench {

std::optional<std::string> peer_python(const std::filesystem::path& source_dir) {
    process::ProcessOptions options;
    options.program = (source_dir / "scripts" / "bench-peers").string();
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        std::printf("could not install the faster-whisper peer: %s\n", result.stderr_text.c_str());
        return std::nullopt;
    }
    // Everything on standard output is taken as the path, so the script must print nothing else
    // there; the trailing line break would otherwise become part of the file name.
    std::string path = result.stdout_text;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
        path.pop_back();
    }
    return path;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // {4, 1, 3, 2} sorts to {1, 2, 3, 4} and index 4 / 2 gives 3.
    return values[values.size() / 2];
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace clipwise::bench
