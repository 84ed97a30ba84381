/*
 * Fills the runner pins for CPU, GPU and CUDA runtime from release and manifest constants,
 * allowing downloads only in 64-bit x86 builds.
 */
#include "core/generation/runner_pins.h"

namespace clipwise::generation {

RunnerPins make_platform_runner_pins() {
    RunnerPins pins;
    pins.cpu_release = RUNNER_RELEASE;
    pins.gpu_release = GPU_RUNNER_RELEASE;
    pins.cuda_runtime_release = CUDA_RUNTIME_RELEASE;
    pins.cpu_manifest = RUNNER_FILE_MANIFEST;
    pins.gpu_manifest = GPU_RUNNER_FILE_MANIFEST;
    // Search order: ".exe" is tried before the bare name.
    pins.executable_suffixes = {".exe", ""};
#if defined(_M_X64) || defined(__x86_64__)
    pins.download_supported = true;
#endif
    return pins;
}

}  // namespace clipwise::generation
