/*
 * Remembers the SHA-256 of model files in memory, each tied to the exact file state it was
 * computed for. A caller takes the state with model_file_state and asks recorded_model_digest for
 * a match. On a miss it runs hash_model_file and passes the result to record_model_digest, because
 * hashing alone stores nothing. One mutex guards the map, and the hash counter is atomic.
 */
#include "core/generation/model_hash_record.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/net/file_digest.h"
#include "core/net/setup_errors.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

struct Entry {
    ModelFileState state;
    std::string sha256;
};

std::mutex record_mutex;
std::map<std::string, Entry> record;
std::atomic<std::size_t> hashes_computed{0};

// Folds "." and ".." in the text only, so "m/../m/a.gguf" and "m/a.gguf" share an entry, while a
// link and its target get separate ones.
std::string key_of(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return paths::to_utf8((ec ? path : absolute).lexically_normal());
}

}  // namespace

std::optional<ModelFileState> model_file_state(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    auto state = platform::file_state(target);
    if (!state || !state->regular) {
        return std::nullopt;
    }
    return ModelFileState{state->size, state->mtime_ns, state->identity};
}

std::optional<std::string> recorded_model_digest(const fs::path& path,
                                                 const ModelFileState& state) {
    std::lock_guard lock(record_mutex);
    auto it = record.find(key_of(path));
    // A stale entry counts as a miss and stays until it is overwritten or forgotten.
    if (it == record.end() || !(it->second.state == state)) {
        return std::nullopt;
    }
    return it->second.sha256;
}

void record_model_digest(const fs::path& path, const ModelFileState& state,
                         const std::string& sha256) {
    std::lock_guard lock(record_mutex);
    record[key_of(path)] = Entry{state, sha256};
}

void forget_model_digest(const fs::path& path) {
    std::lock_guard lock(record_mutex);
    record.erase(key_of(path));
}

std::size_t model_hashes_computed() {
    return hashes_computed.load();
}

std::optional<ModelDigest> hash_model_file(const fs::path& path, const ProgressFn& progress,
                                           const std::string& stage, const CancelFn& cancel) {
    const auto before = model_file_state(path);
    if (!before) {
        return std::nullopt;
    }
    // Counted before the first read, so cancelled and failed hashes are included.
    ++hashes_computed;
    net::DigestHooks hooks;
    hooks.before_block = [&] {
        if (cancel_requested(cancel)) {
            throw net::DownloadCancelled("Setup cancelled.");
        }
    };
    hooks.after_block = [&](std::int64_t hashed) {
        if (progress) {
            progress(stage, hashed, before->size);
        }
    };
    std::string digest;
    try {
        digest = net::sha256_file(path, hooks);
    } catch (const net::DownloadCancelled&) {
        // Cancellation must reach the caller; returning nullopt would make it look like an
        // unreadable file.
        throw;
    } catch (const Error&) {
        return std::nullopt;
    }
    // A write during the read could give a digest of mixed content, so the state must be the same
    // before and after.
    const auto after = model_file_state(path);
    if (!after || !(*after == *before)) {
        return std::nullopt;
    }
    return ModelDigest{*before, digest};
}

}  // namespace clipwise::generation
