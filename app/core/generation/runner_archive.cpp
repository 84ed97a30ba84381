#include "core/generation/runner_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/archive_file.h"
#include "core/base/path_text.h"
#include "core/net/setup_errors.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;
using net::VerificationError;

// Frees the libarchive reader on every way out, including the exceptions thrown halfway through an
// archive.
struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveDeleter>;

// What a refusal says, per archive kind.
struct Messages {
    const char* cannot_read;
    const char* too_many;
    const char* too_large;
    const char* unsafe_path;
    const char* symlink;
};

// Initialised by position, so the strings must stay in the field order of Messages.
constexpr Messages kRunnerMessages{
    "Runner archive could not be read.",
    "Runner archive contains too many files.",
    "Runner archive is unexpectedly large after extraction.",
    "Runner archive contains an unsafe path.",
    "Runner archive contains an unsupported symbolic link.",
};
// Several refusals share one text here, so the message alone does not tell a surplus of files from
// excess size, or a link from a bad path.
constexpr Messages kCudaMessages{
    "CUDA runtime archive could not be read.",
    "CUDA runtime archive inventory is unexpected.",
    "CUDA runtime archive inventory is unexpected.",
    "CUDA runtime archive contains an unsafe path.",
    "CUDA runtime archive contains an unsafe path.",
};

ArchiveHandle open_zip(const fs::path& path, const Messages& messages) {
    ArchiveHandle handle(archive_read_new());
    // The seekable reader takes sizes and attributes from the central directory, which is what
    // every ZIP tool extracts from.
    archive_read_support_format_zip_seekable(handle.get());
    if (archive_file::open_for_reading(handle.get(), path, 1 << 16) != ARCHIVE_OK) {
        throw VerificationError(messages.cannot_read);
    }
    return handle;
}

struct Entry {
    fs::path relative;  // safe, relative, lexically normal
    bool directory = false;
    std::int64_t size = 0;
};

// The entry name (UTF-8) with backslashes read as slashes, checked; nullopt when it is unsafe.
std::optional<fs::path> safe_relative_path(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos) {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t slash = name.find('/', from);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        const std::string part = name.substr(from, slash - from);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            relative /= paths::from_utf8(part);
        }
        from = slash + 1;
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    return relative;
}

std::vector<Entry> inventory(const fs::path& path, std::size_t max_entries,
                             const Messages& messages) {
    ArchiveHandle handle = open_zip(path, messages);
    std::vector<Entry> entries;
    std::int64_t total = 0;
    bool unsafe = false;
    bool link = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            throw VerificationError(messages.cannot_read);
        }
        if (entries.size() + 1 > max_entries) {
            throw VerificationError(messages.too_many);
        }
        const auto relative = safe_relative_path(archive_file::entry_name(entry));
        const auto type = archive_entry_filetype(entry);
        const std::int64_t size = std::max<std::int64_t>(archive_entry_size(entry), 0);
        total += size;
        if (!relative) {
            unsafe = true;
        } else if (type == AE_IFLNK) {
            link = true;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            // Devices, pipes and hard links have no place in a runner folder.
            unsafe = true;
        } else {
            entries.push_back({*relative, type == AE_IFDIR, size});
        }
    }
    if (total > MAX_RUNNER_ARCHIVE_BYTES) {
        throw VerificationError(messages.too_large);
    }
    if (unsafe) {
        throw VerificationError(messages.unsafe_path);
    }
    if (link) {
        throw VerificationError(messages.symlink);
    }
    return entries;
}

// Writes every entry below `destination`. The inventory has been checked; the byte limit is
// enforced again on what is actually decompressed, since declared sizes can lie.
void extract_checked(const fs::path& archive_path, const fs::path& destination,
                     const Messages& messages) {
    std::error_code ec;
    if (fs::exists(destination, ec)) {
        throw VerificationError(messages.unsafe_path);
    }
    fs::create_directories(destination);
    const fs::path root = fs::canonical(destination);
    ArchiveHandle handle = open_zip(archive_path, messages);
    archive_entry* entry = nullptr;
    std::int64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            throw VerificationError(messages.cannot_read);
        }
        const auto relative = safe_relative_path(archive_file::entry_name(entry));
        const auto type = archive_entry_filetype(entry);
        if (!relative || (type != AE_IFREG && type != AE_IFDIR)) {
            throw VerificationError(messages.unsafe_path);  // the inventory changed under us
        }
        const fs::path target = root / *relative;
        if (type == AE_IFDIR) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        // Only folders this function created lie on the way, so the path cannot lead outside.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw VerificationError(messages.cannot_read);
        }
        for (;;) {
            const la_ssize_t got = archive_read_data(handle.get(), buffer.data(), buffer.size());
            if (got < 0) {
                throw VerificationError(messages.cannot_read);
            }
            if (got == 0) {
                break;
            }
            written += got;
            if (written > MAX_RUNNER_ARCHIVE_BYTES) {
                throw VerificationError(messages.too_large);
            }
            out.write(buffer.data(), got);
        }
        out.close();
        if (!out) {
            throw VerificationError(messages.cannot_read);
        }
        // Programs keep their execute permission (the runner is started from here); nothing
        // else of the stored mode is taken over.
        if ((archive_entry_perm(entry) & 0111) != 0) {
            fs::permissions(target,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
        }
    }
}

}  // namespace

fs::path extract_runner_archive(const fs::path& archive, const fs::path& destination) {
    inventory(archive, MAX_RUNNER_ARCHIVE_ENTRIES, kRunnerMessages);
    extract_checked(archive, destination, kRunnerMessages);
    const fs::path root = fs::canonical(destination);
    // The order of names outranks depth: a "llama-cli" deep in the tree is chosen over a "main" at
    // the top. A name is tried only when the earlier ones were not found anywhere.
    for (const char* name : {"llama-cli.exe", "llama-cli", "main.exe", "main"}) {
        std::vector<fs::path> found;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (item.is_regular_file() && !item.is_symlink() && item.path().filename() == name) {
                found.push_back(item.path());
            }
        }
        if (!found.empty()) {
            // The match nearest the root wins, by number of path components: root/llama-cli comes
            // before root/build/bin/llama-cli. Equal depths fall back to path order, so the choice
            // does not depend on the order in which the file system lists folders.
            std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
                const auto depth_a = std::distance(a.begin(), a.end());
                const auto depth_b = std::distance(b.begin(), b.end());
                return depth_a != depth_b ? depth_a < depth_b : a < b;
            });
            return found.front().parent_path();
        }
    }
    throw VerificationError("Runner archive did not contain llama-cli.");
}

// Returns no payload folder, since the caller already knows the destination and no executable is
// looked for.
void extract_cuda_runtime_archive(const fs::path& archive, const fs::path& destination) {
    inventory(archive, MAX_CUDA_RUNTIME_ARCHIVE_ENTRIES, kCudaMessages);
    extract_checked(archive, destination, kCudaMessages);
}

}  // namespace clipwise::generation
