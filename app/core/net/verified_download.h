#pragma once

// The one way component files (Whisper models, diarization models, runner archives, text
// models) are downloaded: approved HTTPS hosts only (every redirect hop included), a checked
// byte range to resume a partial file, cancellation that keeps the partial, a free-space check
// first, and a file handed back only once it has exactly the pinned size and, where one is
// pinned, the pinned SHA-256. The caller moves the verified file into place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/callbacks.h"
#include "core/net/host_approval.h"
#include "core/net/setup_errors.h"
#include "core/net/tls_trust.h"

namespace clipwise::net {

inline constexpr std::size_t DOWNLOAD_BLOCK_SIZE = 1024 * 1024;
inline constexpr std::chrono::seconds NETWORK_TIMEOUT{30};  // connecting, and each read
inline constexpr int MAX_CONSECUTIVE_READ_TIMEOUTS = 3;
inline constexpr const char* COMPONENT_USER_AGENT = "Corvane-Clipwise/0.9";

// Where component downloads may go and how. The program always uses the defaults; tests set
// their own hosts, trust and time-outs explicitly.
struct DownloadPolicy {
    HostApproval hosts = component_download_hosts();
    std::shared_ptr<const TlsContext> trust;  // null: the shared context
    std::string user_agent = COMPONENT_USER_AGENT;
    std::chrono::milliseconds connect_timeout = NETWORK_TIMEOUT;
    std::chrono::milliseconds read_timeout = NETWORK_TIMEOUT;
    // Free bytes on the volume that holds a path; null: asked from the file system.
    std::function<std::uintmax_t(const std::filesystem::path&)> free_space;
};

// Throws DownloadError "The component download URL is not an approved HTTPS host." unless the
// address is HTTPS on an approved host.
void require_approved_download_url(const std::string& url, const HostApproval& hosts);

// Throws InsufficientSpaceError when the volume holding `path` (or its nearest existing parent
// folder) has fewer than `required` free bytes.
void _require_free_space(const std::filesystem::path& path, std::int64_t required,
                         const DownloadPolicy& policy = {});

// Downloads `url` into `partial_path`, resuming what is there, and returns `partial_path` once
// the file has exactly `expected_size` bytes and, when `expected_sha256` is not empty, that
// digest (any letter case). Progress goes to `progress` as (stage, bytes, expected_size) while
// downloading and ("verify_" + stage, bytes, size) while verifying; `cancel` is asked before
// every block and on every read time-out. Throws the SetupError kinds of setup_errors.h.
std::filesystem::path download_verified_file(
    const std::string& url, const std::filesystem::path& partial_path, std::int64_t expected_size,
    const std::string& expected_sha256 = {}, const std::string& stage = "download",
    std::int64_t space_margin = 0, const ProgressFn& progress = {}, const CancelFn& cancel = {},
    const DownloadPolicy& policy = {});

}  // namespace clipwise::net
