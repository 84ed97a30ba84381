/*
 * Sets up runner folders on disk together with the pins and environment that describe them.
 * make_runner_folder writes a script and two data files, then records their sizes and digests in
 * the pins passed by the caller, so folder and manifest agree at that moment. The usual order is
 * test_pins, then make_runner_folder, then test_environment, which points at those same pins.
 */
#include "test_support/runner_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/generation/runner_receipts.h"
#include "core/net/file_digest.h"

namespace clipwise::test_support {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_script(const fs::path& path, const std::string& body) {
    write_bytes(path, "#!/bin/sh\n" + body);
    // A newly written file is not executable. Replacing the mode sets exactly 0750, whatever the
    // umask left.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

generation::RunnerManifest manifest_of(const fs::path& folder,
                                       const std::vector<std::string>& names) {
    generation::RunnerManifest manifest;
    for (const auto& name : names) {
        const fs::path file = folder / name;
        // Size and digest are read from the disk, so each file must exist in its final form before
        // this runs.
        manifest.push_back(
            {name, static_cast<std::int64_t>(fs::file_size(file)), net::sha256_file(file)});
    }
    return manifest;
}

generation::RunnerPins test_pins() {
    generation::RunnerPins pins;
    pins.cpu_release.tag = "b9888";
    // A SHA-256 digest has 64 hex digits. The letters a, b and c keep the three releases apart.
    pins.cpu_release.archive_sha256 = std::string(64, 'a');
    pins.gpu_release.tag = "b9888-cuda12.4";
    pins.gpu_release.archive_sha256 = std::string(64, 'b');
    pins.cuda_runtime_release.tag = "b9888-cudart12.4";
    pins.cuda_runtime_release.archive_sha256 = std::string(64, 'c');
    pins.executable_suffixes = {""};
    pins.download_supported = true;
    return pins;
}

void make_runner_folder(const fs::path& folder, std::string_view runner_type,
                        generation::RunnerPins& pins, const std::string& script_body) {
    write_script(folder / "llama-cli", script_body);
    // The type at the end gives the "cpu" and "gpu" libraries different digests although both are
    // 4099 bytes long.
    write_bytes(folder / "libggml.so", std::string(4096, '\x7f') + std::string(runner_type));
    write_bytes(folder / "LICENSE.llama.cpp.txt", "MIT License\n");
    // Taken after the last write, as a later change to a file would no longer match. Only the
    // exact type "gpu" fills the GPU manifest; any other text fills the CPU one.
    auto manifest = manifest_of(folder, {"llama-cli", "libggml.so", "LICENSE.llama.cpp.txt"});
    (runner_type == "gpu" ? pins.gpu_manifest : pins.cpu_manifest) = std::move(manifest);
}

generation::RunnerEnvironment test_environment(const generation::RunnerPins& pins,
                                               const fs::path& resource_dir,
                                               const fs::path& user_data_dir, bool gpu_present) {
    generation::RunnerEnvironment env;
    // Keeps a pointer and no copy, so the pins must outlive the environment, and later changes to
    // them show through it.
    env.pins = &pins;
    env.resource_dir = resource_dir;
    env.user_data_dir = user_data_dir;
    env.nvidia_gpu_available = [gpu_present] { return gpu_present; };
    return env;
}

}  // namespace clipwise::test_support
