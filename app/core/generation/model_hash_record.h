#pragma once

// The process-wide record of model file digests: for each model path, the file state (size,
// modification time, identity) and the SHA-256 computed for exactly that state. Later checks
// skip re-hashing gigabytes while the file is unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/callbacks.h"

namespace clipwise::generation {

struct ModelFileState {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t identity = 0;  // inode; 0 where the system has none
    bool operator==(const ModelFileState&) const = default;
};

// The state of a regular file (links followed), or nullopt.
std::optional<ModelFileState> model_file_state(const std::filesystem::path& path);

// The recorded digest when the record for `path` holds exactly `state`.
std::optional<std::string> recorded_model_digest(const std::filesystem::path& path,
                                                 const ModelFileState& state);
void record_model_digest(const std::filesystem::path& path, const ModelFileState& state,
                         const std::string& sha256);
void forget_model_digest(const std::filesystem::path& path);

// How many full model hashes this run has computed (so that callers can show they are cached).
std::size_t model_hashes_computed();

// Hashes the file in 1 MiB blocks with progress under `stage`; nullopt on a read error or when
// the file changed while it was read. Throws DownloadCancelled "Setup cancelled." when `cancel`
// asks to stop before a block. Counts toward `model_hashes_computed`.
struct ModelDigest {
    ModelFileState state;
    std::string sha256;
};
std::optional<ModelDigest> hash_model_file(const std::filesystem::path& path,
                                           const ProgressFn& progress = {},
                                           const std::string& stage = {},
                                           const CancelFn& cancel = {});

}  // namespace clipwise::generation
