/*
 * Holds the fixed download records and per-file manifests of the Windows runner, and the two
 * functions that work on such tables. release and the manifest builders fill the namespace-scope
 * constants during static initialisation; platform_runner_pins hands out the table for the current
 * platform. manifest_fingerprint condenses a manifest into one hash, and runner_downloadable
 * decides from the pins alone, without touching disk or network, whether a download may start.
 */
#include "core/generation/runner_pins.h"

#include <algorithm>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "core/net/host_approval.h"

namespace clipwise::generation {

namespace {

// NVIDIA's documentation site, where the CUDA licence is published (a build constant).
constexpr const char* kNvidiaDocsHost = "https://docs.nvidia.com";

// `path` must begin with a slash, since nothing is put between it and the host.
std::string runner_project_address(std::string_view path) {
    return "https://" + std::string(net::kCodeHost) + std::string(path);
}

// The tag is only recorded; the address and licence link have b9888 written into them. Thus
// "b9888-cuda12.4" still points at the b9888 release, and a move to another build must change
// these two paths, the tags, sizes and digests, and LLAMA_RUNNER_PIN together.
RunnerRelease release(const char* tag, const char* archive, std::int64_t size, const char* sha256) {
    return RunnerRelease{
        .tag = tag,
        .archive_url =
            runner_project_address("/ggml-org/llama.cpp/releases/download/b9888/") + archive,
        .archive_sha256 = sha256,
        .archive_size = size,
        .license_name = "MIT",
        .license_url = runner_project_address("/ggml-org/llama.cpp/blob/b9888/LICENSE"),
    };
}

// The published per-file digests of the b9888 Windows folders are not known; an empty digest
// never matches, so these folders cannot validate until the digests are pinned.
RunnerManifest cpu_manifest() {
    return {
        {"ggml-base.dll", 763'904, ""},
        {"ggml-cpu-alderlake.dll", 1'161'728, ""},
        {"ggml-cpu-cannonlake.dll", 1'376'768, ""},
        {"ggml-cpu-cascadelake.dll", 1'362'944, ""},
        {"ggml-cpu-cooperlake.dll", 1'363'456, ""},
        {"ggml-cpu-haswell.dll", 1'165'824, ""},
        {"ggml-cpu-icelake.dll", 1'369'600, ""},
        {"ggml-cpu-ivybridge.dll", 1'055'232, ""},
        {"ggml-cpu-piledriver.dll", 1'058'304, ""},
        {"ggml-cpu-sandybridge.dll", 1'035'264, ""},
        {"ggml-cpu-sapphirerapids.dll", 1'640'448, ""},
        {"ggml-cpu-skylakex.dll", 1'369'600, ""},
        {"ggml-cpu-sse42.dll", 858'624, ""},
        {"ggml-cpu-x64.dll", 851'968, ""},
        {"ggml-cpu-zen4.dll", 1'370'112, ""},
        {"ggml-rpc.dll", 136'192, ""},
        {"ggml.dll", 86'016, ""},
        {"libomp140.x86_64.dll", 661'856, ""},
        {"llama-batched-bench-impl.dll", 59'904, ""},
        {"llama-bench-impl.dll", 392'192, ""},
        {"llama-cli-impl.dll", 2'645'504, ""},
        {"llama-cli.exe", 9'216, ""},
        {"llama-common.dll", 7'934'464, ""},
        {"llama-completion-impl.dll", 132'096, ""},
        {"llama-fit-params-impl.dll", 39'936, ""},
        {"llama-perplexity-impl.dll", 192'512, ""},
        {"llama-quantize-impl.dll", 136'704, ""},
        {"llama-server-impl.dll", 9'526'272, ""},
        {"llama.dll", 2'656'256, ""},
        {"mtmd.dll", 1'248'768, ""},
        {"LICENSE.llama.cpp.txt", 1'078, ""},
    };
}

// The CUDA folder is the CPU folder plus five files, 36 entries in all, so a change to
// cpu_manifest changes both. The four DLLs are the ones named in GPU_REQUIRED_DLLS.
RunnerManifest gpu_manifest() {
    RunnerManifest manifest = cpu_manifest();
    manifest.push_back({"ggml-cuda.dll", 575'668'736, ""});
    manifest.push_back({"cublas64_12.dll", 100'033'536, ""});
    manifest.push_back({"cublasLt64_12.dll", 473'551'360, ""});
    manifest.push_back({"cudart64_12.dll", 553'984, ""});
    manifest.push_back({"NVIDIA_CUDA_RUNTIME_NOTICE.txt", 1'028, ""});
    return manifest;
}

}  // namespace

const RunnerRelease RUNNER_RELEASE =
    release("b9888", "llama-b9888-bin-win-cpu-x64.zip", 17'482'642, "");
const RunnerRelease GPU_RUNNER_RELEASE =
    release("b9888-cuda12.4", "llama-b9888-bin-win-cuda-12.4-x64.zip", 266'143'162, "");
// Starts from the common record and then replaces the licence fields, because release fills in the
// runner project's MIT licence, which does not cover NVIDIA's files.
const RunnerRelease CUDA_RUNTIME_RELEASE = [] {
    RunnerRelease cudart =
        release("b9888-cudart12.4", "cudart-llama-bin-win-cuda-12.4-x64.zip", 391'443'627,
                "8c79a9b226de4b3cacfd1f83d24f962d0773be79f1e7b75c6af4ded7e32ae1d6");
    cudart.license_name = "NVIDIA CUDA runtime redistribution";
    cudart.license_url = std::string(kNvidiaDocsHost) + "/cuda/eula/index.html";
    return cudart;
}();
const RunnerManifest RUNNER_FILE_MANIFEST = cpu_manifest();
const RunnerManifest GPU_RUNNER_FILE_MANIFEST = gpu_manifest();

// Built on the first call and then shared, with initialisation that C++ makes thread-safe. The
// reference stays valid until the program exits.
const RunnerPins& platform_runner_pins() {
    static const RunnerPins pins = make_platform_runner_pins();
    return pins;
}

std::string manifest_fingerprint(const RunnerManifest& manifest) {
    json::Json object = json::Json::object();
    for (const auto& entry : manifest) {
        // Keyed by name, so the order of the entries does not affect the fingerprint, while a
        // changed size or digest does. One entry contributes, for example, "ggml.dll":[86016,""].
        // If a name occurs twice, the later entry replaces the earlier one.
        object[entry.name] = json::Json::array({entry.size, entry.sha256});
    }
    return net::sha256_hex(json::dump_sorted_compact(object));
}

bool runner_downloadable(const RunnerPins& pins, std::string_view runner_type) {
    // Any type other than "gpu" is handled as the CPU runner, matching the selectors in
    // RunnerPins.
    const bool gpu = runner_type == "gpu";
    const RunnerManifest& manifest = pins.manifest(runner_type);
    // One missing digest is enough to refuse: an empty string has length 0, not 64. The GPU runner
    // comes in two archives, so the CUDA runtime must qualify as well. Only the length is tested
    // here, not the content of the digest.
    return pins.download_supported && pins.release(runner_type).downloadable() &&
           (!gpu || pins.cuda_runtime_release.downloadable()) &&
           std::all_of(manifest.begin(), manifest.end(),
                       [](const ManifestEntry& entry) { return entry.sha256.size() == 64; });
}

}  // namespace clipwise::generation
