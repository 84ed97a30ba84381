#pragma once

// The small configuration document of the maker's service: the newest and the oldest allowed
// version, whether an update is forced, the installer's address and SHA-256, release notes.
// Each successful fetch is cached in the state file "remote_config_cache"; without service and
// cache the built-in defaults apply, so the program always starts. Nothing here throws.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/json_io.h"
#include "core/net/host_approval.h"
#include "core/net/tls_trust.h"

namespace clipwise::net {

// The state file of the settings store that caches the last fetched document.
inline constexpr const char* REMOTE_CONFIG_CACHE_STATE = "remote_config_cache";
inline constexpr std::chrono::seconds REMOTE_CONFIG_TIMEOUT{5};

// https://<API host>/clipwise/config
std::string config_url();
// The 0.9.0 installer on the maker's download host.
std::string default_download_url();

// The built-in defaults: app_id, latest_version, minimum_required_version, force_update,
// download_url, sha256, release_notes.
const json::Json& DEFAULT_CONFIG();

// Where the document comes from. The program uses `shipped()`; tests point it at a loopback
// server with their own trust.
struct RemoteConfigSource {
    std::string url;
    HostApproval hosts;  // every hop, redirects included, must be HTTPS on one of these
    std::shared_ptr<const TlsContext> trust;  // null: the shared context
    std::chrono::milliseconds timeout = REMOTE_CONFIG_TIMEOUT;

    // The service on the maker's API host; redirects may stay on the maker's two hosts.
    static RemoteConfigSource shipped();
};

// A copy of the map in the flat shape the program reads: `downloads.windows_installer_url`
// (when present and not empty) becomes `download_url`; an object `sha256` becomes its
// `windows_installer` member (empty text when missing); any other `sha256` that is not text
// becomes empty text. A value that is no object normalises from an empty map.
json::Json normalize_config(const json::Json& config);

// The parsed JSON fetched from `url` with the service's request headers, or nullopt after any
// failure (connection, time-out, TLS, status, a body that is not UTF-8 JSON).
std::optional<json::Json> get_json(
    const std::string& url, std::chrono::milliseconds timeout = REMOTE_CONFIG_TIMEOUT,
    const RemoteConfigSource& source = RemoteConfigSource::shipped());

// The document when it is a JSON object whose `app_id` is APP_ID, missing or null.
std::optional<json::Json> fetch_remote_config(
    const RemoteConfigSource& source = RemoteConfigSource::shipped());

// The cached map, or nullopt when the cache is missing, damaged or empty.
std::optional<json::Json> cached_config();

struct RemoteConfig {
    json::Json config;
    std::string source;  // "network", "cache" or "default"
};

// The service first (a non-empty answer is overlaid on the defaults, normalised, cached and
// returned as "network"); else a non-empty cache overlaid on the defaults ("cache"); else the
// defaults ("default").
RemoteConfig get_config(const RemoteConfigSource& source = RemoteConfigSource::shipped());

}  // namespace clipwise::net
