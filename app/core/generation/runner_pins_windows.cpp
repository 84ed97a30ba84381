#include "core/generation/runner_pins.h"

// kLocalRunnerRelease and kLocalRunnerManifest, generated at configure time from the runner that
// the build places in its resource folder "llama" (cmake/LlamaRunner.cmake); the manifest is
// empty when the build places none.
#include "core/generation/local_runner_pins.inc"

namespace clipwise::generation {

// The pinned release archives of the runner project. A build that places a CPU runner compiled
// from pinned llama.cpp source uses that one instead of the CPU download, and receipts and
// generations name it by its own source; the CUDA runner stays the release download.
RunnerPins make_platform_runner_pins() {
    RunnerPins pins;
    pins.cpu_release = RUNNER_RELEASE;
    pins.gpu_release = GPU_RUNNER_RELEASE;
    pins.cuda_runtime_release = CUDA_RUNTIME_RELEASE;
    pins.cpu_manifest = RUNNER_FILE_MANIFEST;
    pins.gpu_manifest = GPU_RUNNER_FILE_MANIFEST;
    if (!kLocalRunnerManifest.empty()) {
        pins.tag = kLocalRunnerRelease.tag;
        pins.cpu_release = kLocalRunnerRelease;
        pins.cpu_manifest = kLocalRunnerManifest;
    }
    pins.executable_suffixes = {".exe", ""};
#if defined(_M_X64) || defined(__x86_64__)
    pins.download_supported = true;
#endif
    return pins;
}

}  // namespace clipwise::generation
