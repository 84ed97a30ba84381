// Readable subtitles (`export --readable`) of one long segment without word timings, the
// cutter's longest run: 40,000 words (about four hours of speech) and 3 million words; the time
// of the whole export (cutting, timing, writing SRT) and the process's peak memory. Also the
// talk-shaped cases of the test table, for the time a normal transcript takes.
// Prints figures; never fails on a time.
//
//   bench_readable_subtitles [words...]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"
#include "test_support/readable_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
    return std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace clipwise;
    std::vector<std::size_t> sizes = {40'000, 3'000'000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) {
            sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
        }
    }
    std::printf("%-36s %12s %10s %12s %14s\n", "transcript", "words", "cues", "seconds",
                "peak RSS MiB");
    for (const std::size_t words : sizes) {
        const Transcript transcript = test_support::one_long_segment(words);
        const auto began = Clock::now();
        const Transcript cues = content::readable_transcript(transcript);
        const std::string srt = content::export_srt(cues);
        const double seconds = seconds_since(began);
        std::printf("%-36s %12zu %10zu %12.3f %14.1f\n", "one long segment", words,
                    cues.segments.size(), seconds, clipwise::bench::peak_rss_mib());
        if (srt.empty()) {
            return 1;
        }
    }
    for (const auto& example : test_support::readable_cases()) {
        const std::size_t words = example.transcript.word_count();
        const auto began = Clock::now();
        const Transcript cues = content::readable_transcript(example.transcript, example.settings);
        std::printf("%-36s %12zu %10zu %12.3f\n", example.name.c_str(), words, cues.segments.size(),
                    seconds_since(began));
    }
    return 0;
}
