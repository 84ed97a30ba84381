// place_runner FROM TO: copies exactly the manifest's files of the CPU runner from FROM into a
// staging folder, writes the runner receipt there (which checks every file against the manifest)
// and swaps the staging folder into TO.

#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/generation/runner_pins.h"
#include "core/generation/runner_receipts.h"

namespace fs = std::filesystem;
using namespace clipwise::generation;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: place_runner FROM TO\n");
        return 2;
    }
    const fs::path from = argv[1];
    const fs::path to = argv[2];
    fs::path staging = to;
    staging += ".staging";
    try {
        const RunnerPins& pins = platform_runner_pins();
        if (pins.cpu_manifest.empty()) {
            std::fprintf(stderr, "place_runner: this build has no runner manifest\n");
            return 1;
        }
        fs::remove_all(staging);
        fs::create_directories(staging);
        for (const auto& entry : pins.cpu_manifest) {
            fs::copy_file(from / entry.name, staging / entry.name,
                          fs::copy_options::overwrite_existing);
        }
        write_runner_receipt(staging, pins.cpu_release.archive_sha256, "cpu", pins);
        fs::remove_all(to);
        fs::rename(staging, to);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        std::fprintf(stderr, "place_runner: %s\n", error.what());
        return 1;
    }
    return 0;
}
