/*
 * Decides whether a runner folder may be used, by comparing it with the pins compiled into the
 * program. Writing a receipt needs a matching archive digest and a full hash of the files.
 * Checking one goes from cheap to costly: receipt fields first, then a cache keyed by the folder's
 * listing, and hashing only when that listing is new. The cache is shared by the whole process and
 * guarded by a mutex, which is not held while files are hashed.
 */
#include "core/generation/runner_receipts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/generation/generation_errors.h"
#include "core/net/file_digest.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

// Compared before an insert, so the map can reach 65 entries; the next new result then empties it
// whole.
constexpr std::size_t kMaxCachedValidations = 64;

struct Listing {
    std::vector<std::pair<std::string, platform::FileState>> entries;  // sorted by name
};

// All or nothing: one entry whose state cannot be read discards the listing, since a partial one
// could pass for a complete folder.
std::optional<Listing> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    Listing listing;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return std::nullopt;
        }
        auto state = platform::file_state(it->path());
        if (!state) {
            return std::nullopt;
        }
        listing.entries.emplace_back(paths::to_utf8(it->path().filename()), *state);
    }
    // A failed increment may leave the iterator at the end, which stops the loop with the error
    // still set.
    if (ec) {
        return std::nullopt;
    }
    // Directory order is unspecified; without sorting, an unchanged folder could give a different
    // fingerprint.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return listing;
}

// Name, kind, size, modification time, identity and change time of every entry that is not a
// sub-folder: any touch, replacement or addition gives another text.
std::string listing_fingerprint(const fs::path& folder) {
    auto listing = list_folder(folder);
    if (!listing) {
        // An unreadable folder must never be answered from the cache.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // The clock reading makes a key that earlier results do not match, so the caller goes on
        // to real validation.
        return "unlistable:" +
               std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
    std::string out;
    for (const auto& [name, state] : listing->entries) {
        // Validation ignores sub-folders too, so a change inside one need not cause new hashing.
        // The receipt does count here: rewriting it gives a new fingerprint.
        if (state.directory) {
            continue;
        }
        out += name;
        // A file name cannot contain a NUL, so name and numbers cannot run into each other.
        out += '\0';
        out += state.regular ? 'f' : (state.symlink ? 'l' : 'o');
        out += std::to_string(state.size) + ':' + std::to_string(state.mtime_ns) + ':' +
               std::to_string(state.identity) + ':' + std::to_string(state.change_ns) + '\n';
    }
    return out;
}

using CacheKey = std::tuple<std::string, std::string, std::string, std::string>;

// Guards validation_cache alone. Two threads may hash the same folder at once; each then stores
// its result under the same key.
std::mutex cache_mutex;
std::map<CacheKey, bool> validation_cache;
std::atomic<std::size_t> validations_run{0};

// Tests the length alone: a SHA-256 in hex has 64 characters, so an empty pin is refused instead
// of matching an empty receipt field.
bool is_known_digest(std::string_view digest) {
    return digest.size() == 64;
}

}  // namespace

fs::path runner_receipt_path(const fs::path& folder) {
    return folder / std::string(RUNNER_RECEIPT_NAME);
}

json::Json load_runner_receipt(const fs::path& folder) {
    return json::read_object_file(runner_receipt_path(folder));
}

std::string runner_manifest_fingerprint(std::string_view runner_type, const RunnerPins& pins) {
    return manifest_fingerprint(pins.manifest(runner_type));
}

bool validate_runner_files(const fs::path& folder, std::string_view runner_type,
                           const RunnerPins& pins) {
    ++validations_run;
    const fs::path root = paths::resolve_user_path(folder);
    auto listing = list_folder(root);
    if (!listing) {
        return false;
    }
    const RunnerManifest& manifest = pins.manifest(runner_type);
    // Without this, an empty folder would equal an empty manifest and pass.
    if (manifest.empty()) {
        return false;
    }
    std::set<std::string> present;
    for (const auto& [name, state] : listing->entries) {
        if (state.directory || name == RUNNER_RECEIPT_NAME) {
            continue;
        }
        present.insert(name);
    }
    std::set<std::string> expected;
    for (const auto& entry : manifest) {
        expected.insert(entry.name);
    }
    // Comparing whole sets finds missing and extra names before any file is read.
    if (present != expected) {
        return false;
    }
    for (const auto& entry : manifest) {
        const fs::path file = root / entry.name;
        auto state = platform::file_state(file);
        // Links are among the present names and are refused here as not regular. The size test
        // spares hashing a file that cannot match.
        if (!state || !state->regular || state->size != entry.size ||
            !is_known_digest(entry.sha256)) {
            return false;
        }
        try {
            if (net::sha256_file(file) != entry.sha256) {
                return false;
            }
        } catch (const Error&) {
            return false;
        }
    }
    return true;
}

void write_runner_receipt(const fs::path& folder, std::string_view archive_sha256,
                          std::string_view runner_type, const RunnerPins& pins) {
    // Any type other than "gpu" is recorded as "cpu".
    const std::string type = runner_type == "gpu" ? "gpu" : "cpu";
    const std::string& pinned = pins.release(type).archive_sha256;
    // Evaluated left to right, so files are hashed only once the archive digest has matched.
    if (!is_known_digest(pinned) || archive_sha256 != pinned ||
        !validate_runner_files(folder, type, pins)) {
        throw GenerationError("Runner files do not match the pinned " + pins.tag + " manifest.");
    }
    json::Json receipt = {
        {"schema", 2},
        {"runner_tag", pins.tag},
        {"runner_type", type},
        {"archive_sha256", std::string(archive_sha256)},
        {"cuda_runtime_sha256",
         type == "gpu" ? pins.cuda_runtime_release.archive_sha256 : std::string()},
        {"manifest_fingerprint", runner_manifest_fingerprint(type, pins)},
        {"validated_at", clock::utc_timestamp()},
    };
    // The temporary file lies beside the receipt. One left behind would count as an extra file and
    // fail later validation.
    const fs::path target = runner_receipt_path(folder);
    fs::path temporary = target;
    temporary.replace_extension(".tmp");
    write_file_atomic_via(target, temporary, json::dump(receipt));
}

bool validate_runner_receipt(const fs::path& folder, std::optional<std::string_view> runner_type,
                             const RunnerPins& pins) {
    const json::Json receipt = load_runner_receipt(folder);
    // A receipt without a runner_type counts as "cpu"; one with a type that is not a string is
    // refused.
    std::string type = "cpu";
    if (auto it = receipt.find("runner_type"); it != receipt.end()) {
        if (!it->is_string()) {
            return false;
        }
        type = it->get<std::string>();
    }
    if (type != "cpu" && type != "gpu") {
        return false;
    }
    // Read as a double, so both 2 and 2.0 are accepted.
    if (!receipt.contains("schema") || !receipt["schema"].is_number() ||
        receipt["schema"].get<double>() != 2.0) {
        return false;
    }
    if (json::get_string(receipt, "runner_tag") != pins.tag) {
        return false;
    }
    if (runner_type && *runner_type != type) {
        return false;
    }
    const std::string& archive_pin = pins.release(type).archive_sha256;
    if (!is_known_digest(archive_pin) ||
        json::get_string(receipt, "archive_sha256") != archive_pin) {
        return false;
    }
    if (type == "gpu") {
        const std::string& cudart_pin = pins.cuda_runtime_release.archive_sha256;
        if (!is_known_digest(cudart_pin) ||
            json::get_string(receipt, "cuda_runtime_sha256") != cudart_pin) {
            return false;
        }
    }
    // Ties the receipt to the current manifest: if the pinned files change while the tag stays,
    // the old receipt no longer matches.
    const std::string manifest_print = runner_manifest_fingerprint(type, pins);
    if (json::get_string(receipt, "manifest_fingerprint") != manifest_print) {
        return false;
    }

    const fs::path root = paths::resolve_user_path(folder);
    // The listing is taken before hashing. If a file changes meanwhile, the result is stored under
    // the old state and the next call, seeing a new listing, hashes again.
    CacheKey key{paths::to_utf8(root), type, manifest_print, listing_fingerprint(root)};
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = validation_cache.find(key); it != validation_cache.end()) {
            return it->second;
        }
    }
    const bool valid = validate_runner_files(root, type, pins);
    std::lock_guard lock(cache_mutex);
    if (validation_cache.size() > kMaxCachedValidations) {
        validation_cache.clear();
    }
    // Failures are stored too, so an unchanged bad folder is not hashed at every check.
    validation_cache[key] = valid;
    return valid;
}

std::size_t runner_file_validations_run() {
    return validations_run.load();
}

}  // namespace clipwise::generation
