// Verified downloads at scale: SHA-256 of a 1 GiB file against `sha256sum`, and a 1 GiB
// download over loopback HTTPS against the curl command-line client, each as a ratio, with the
// process's peak memory before and after. Prints figures; never fails on a time.
//
// Usage: bench_net_transfer [size in MiB, default 1024]

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/base/process_runner.h"
#include "core/net/file_digest.h"
#include "core/net/verified_download.h"
#include "test_support/https_test_bed.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the calling thread (the loopback server runs on other threads).
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds of finished child processes.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void write_test_file(const std::filesystem::path& path, std::int64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1024 * 1024 / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::int64_t written = 0; written < bytes;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const auto count =
            std::min<std::int64_t>(bytes - written, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), count);
        written += count;
    }
}

std::filesystem::path find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// Runs a peer program and returns its wall time, or a negative value when it failed.
double time_program(const std::filesystem::path& program, std::vector<std::string> arguments,
                    std::string* output = nullptr) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    const auto start = Clock::now();
    const auto result = process::run_process(options);
    const double elapsed = seconds_since(start);
    if (!result.succeeded()) {
        std::printf("  %s failed: %s%s\n", program.filename().c_str(), result.start_error.c_str(),
                    result.stderr_text.c_str());
        return -1.0;
    }
    if (output != nullptr) {
        *output = result.stdout_text;
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::int64_t bytes = mib * 1024 * 1024;
    test_support::HttpsTestBed bed;
    const auto source = bed.dir.path() / "source.bin";
    std::printf("net transfer benchmark: %lld MiB\n", static_cast<long long>(mib));
    write_test_file(source, bytes);
    const double mib_total = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double rss_start = clipwise::bench::peak_rss_mib();

    // Hashing over a warm page cache, the two sides alternating; the best of three runs counts
    // on each side, so that other load on the machine hurts both alike.
    double ours = 1e30;
    double peer = 1e30;
    std::string digest;
    std::string peer_output;
    const auto sha256sum = find_program("sha256sum");
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        digest = net::sha256_file(source);
        ours = std::min(ours, seconds_since(start));
        if (!sha256sum.empty()) {
            const double elapsed = time_program(sha256sum, {source.string()}, &peer_output);
            if (elapsed > 0) {
                peer = std::min(peer, elapsed);
            }
        }
    }
    const double rss_hash = clipwise::bench::peak_rss_mib();
    const bool same_digest = peer_output.rfind(digest, 0) == 0;
    std::printf(
        "sha256   ours %.2f s (%.0f MiB/s)  sha256sum %.2f s (%.0f MiB/s)  ratio %.2f  "
        "(target >= 0.90)  digests %s\n",
        ours, mib_total / ours, peer, mib_total / peer, peer / ours,
        same_digest ? "agree" : "DIFFER");

    // Download: our verified download without a digest (curl hashes nothing either), then
    // curl writing to a file, both from the same loopback server.
    bed.server.serve("/source.bin", test_support::Reply::from_file(source));
    net::DownloadPolicy policy;
    policy.hosts = test_support::HttpsTestBed::approval();
    policy.trust = bed.trust;
    const auto partial = bed.dir.path() / "ours.part";
    const auto curl_target = bed.dir.path() / "curl.out";
    const auto curl = find_program("curl");
    double download = 1e30;
    double curl_time = 1e30;
    double download_cpu = 1e30;
    double curl_cpu = 1e30;
    bool intact = true;
    double rss_download = 0;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(partial);
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        net::download_verified_file(bed.url("/source.bin"), partial, bytes, "", "bench", 0, {}, {},
                                    policy);
        download = std::min(download, seconds_since(start));
        download_cpu = std::min(download_cpu, thread_cpu_seconds() - cpu_start);
        rss_download = clipwise::bench::peak_rss_mib();
        if (run == 0) {
            intact = net::sha256_file(partial) == digest;
        }
        std::filesystem::remove(partial);
        if (!curl.empty()) {
            std::filesystem::remove(curl_target);
            const double children_start = children_cpu_seconds();
            const double elapsed =
                time_program(curl, {"--silent", "--show-error", "--fail", "--cacert",
                                    (bed.dir.path() / "test-ca.pem").string(), "--output",
                                    curl_target.string(), bed.url("/source.bin")});
            if (elapsed > 0) {
                curl_time = std::min(curl_time, elapsed);
                curl_cpu = std::min(curl_cpu, children_cpu_seconds() - children_start);
            }
            std::filesystem::remove(curl_target);
        }
    }
    std::printf(
        "download ours %.2f s (%.0f MiB/s)  curl %.2f s (%.0f MiB/s)  ratio %.2f  "
        "(target >= 0.80)  file %s\n",
        download, mib_total / download, curl_time, mib_total / curl_time, curl_time / download,
        intact ? "intact" : "CORRUPT");
    std::printf("client CPU ours %.2f s  curl %.2f s  ratio %.2f\n", download_cpu, curl_cpu,
                curl_cpu / download_cpu);
    std::printf("peak RSS  start %.1f MiB  after hashing %.1f MiB  after downloads %.1f MiB\n",
                rss_start, rss_hash, rss_download);
    return 0;
}
