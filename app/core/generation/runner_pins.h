#pragma once

// The pinned llama.cpp runner: release records, the exact per-file manifests of a runner folder,
// and the fixed file names. These are build constants; one table per platform.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::generation {

// One pinned download.
struct RunnerRelease {
    std::string tag;
    std::string archive_url;
    std::string archive_sha256;  // empty while the published digest is not known
    std::int64_t archive_size = 0;
    std::string license_name;
    std::string license_url;

    // Only an archive with a known address, size and digest is ever fetched.
    bool downloadable() const {
        return !archive_url.empty() && archive_size > 0 && archive_sha256.size() == 64;
    }
};

struct ManifestEntry {
    std::string name;
    std::int64_t size = 0;
    std::string sha256;  // empty while the published digest is not known: never matches
};
using RunnerManifest = std::vector<ManifestEntry>;

inline constexpr std::string_view LLAMA_RUNNER_PIN = "b9888";
inline constexpr std::string_view RUNNER_RECEIPT_NAME = ".runner-receipt.json";
inline constexpr std::string_view RUNNER_LICENSE_NAME = "LICENSE.llama.cpp.txt";
inline constexpr std::string_view CUDA_LICENSE_NOTICE_NAME = "NVIDIA_CUDA_RUNTIME_NOTICE.txt";
inline constexpr std::array<std::string_view, 4> GPU_REQUIRED_DLLS = {
    "ggml-cuda.dll", "cublas64_12.dll", "cublasLt64_12.dll", "cudart64_12.dll"};

// The Windows x64 release archives of the runner project.
extern const RunnerRelease RUNNER_RELEASE;
extern const RunnerRelease GPU_RUNNER_RELEASE;
extern const RunnerRelease CUDA_RUNTIME_RELEASE;
// The files of an installed Windows runner folder (CPU build, and CUDA build).
extern const RunnerManifest RUNNER_FILE_MANIFEST;
extern const RunnerManifest GPU_RUNNER_FILE_MANIFEST;

// Everything a runner folder is checked against, per runner type. Production code uses
// `platform_runner_pins()`; the installer and validation also accept another table, so that a
// test release (served from a loopback server) goes through exactly the same code.
struct RunnerPins {
    // The runner version that receipts record and check.
    std::string tag{LLAMA_RUNNER_PIN};
    RunnerRelease cpu_release;
    RunnerRelease gpu_release;
    RunnerRelease cuda_runtime_release;
    RunnerManifest cpu_manifest;
    RunnerManifest gpu_manifest;
    // Executable suffixes tried for each runner name, in order.
    std::vector<std::string> executable_suffixes;
    // Runners of this platform are installed by downloading the release archives (Windows x64);
    // elsewhere the build places the runner.
    bool download_supported = false;

    const RunnerManifest& manifest(std::string_view runner_type) const {
        return runner_type == "gpu" ? gpu_manifest : cpu_manifest;
    }
    const RunnerRelease& release(std::string_view runner_type) const {
        return runner_type == "gpu" ? gpu_release : cpu_release;
    }
};

// Windows: the release records and manifests above. Elsewhere the program runs the runner that
// the build compiled from pinned llama.cpp source and placed in the resource folder "llama":
// its release record names that source package and its manifest was taken at build time; no
// CUDA runner exists there.
const RunnerPins& platform_runner_pins();
// The table behind `platform_runner_pins()`, built once (runner_pins_windows.cpp / _posix.cpp).
RunnerPins make_platform_runner_pins();

// Whether a runner of the type ("cpu" or "gpu") may be downloaded with these pins: this platform
// installs runners by download, and the release archives (with the CUDA runtime for "gpu") and
// every file of the folder's manifest carry a complete published digest. Nothing that cannot be
// verified is ever fetched.
bool runner_downloadable(const RunnerPins& pins, std::string_view runner_type);

// Lowercase hexadecimal SHA-256 of the compact, key-sorted JSON {name: [size, sha256], ...}.
std::string manifest_fingerprint(const RunnerManifest& manifest);

}  // namespace clipwise::generation
