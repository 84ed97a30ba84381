#include "core/generation/runner_pins.h"

// kLocalRunnerRelease and kLocalRunnerManifest, generated at configure time from the runner that
// the build places in its resource folder "llama" (cmake/LlamaRunner.cmake).
#include "core/generation/local_runner_pins.inc"

namespace clipwise::generation {

// The pinned release archives exist for Windows only; here the build compiles the runner from
// pinned llama.cpp source and places it, and there is no CUDA runner. Receipts and generations
// name that runner by its own source, not by the Windows release.
RunnerPins make_platform_runner_pins() {
    RunnerPins pins;
    pins.tag = kLocalRunnerRelease.tag;
    pins.cpu_release = kLocalRunnerRelease;
    pins.cpu_manifest = kLocalRunnerManifest;
    pins.executable_suffixes = {""};
    return pins;
}

}  // namespace clipwise::generation
