#pragma once

// Updates: the rule that turns the remote configuration into an update decision, and carrying
// an update out. The installer named by the configuration is downloaded only from an approved
// HTTPS host with a well-formed SHA-256 and a valid Ed25519 signature by the built-in release
// key over the release message; every one of these checks runs before any connection.
// After the download the file's SHA-256 must match, else it is deleted. The verified installer
// is then started with the desktop's default action. No user interface here.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/net/host_approval.h"
#include "core/net/tls_trust.h"

namespace clipwise::net {

// The single error kind of updates; the message is the finished text for the user.
class UpdateError : public Error {
public:
    using Error::Error;
};

struct UpdateStatus {
    std::string installed;
    std::string latest;
    std::string minimum_required;
    bool up_to_date = true;
    bool optional_update = false;
    bool forced_update = false;
    std::string download_url;
    std::string sha256;
    std::vector<std::string> release_notes;
};

inline constexpr const char* DEFAULT_INSTALLER_NAME = "CorvaneClipwiseSetup.exe";
inline constexpr std::size_t INSTALLER_BLOCK_SIZE = 65536;
inline constexpr std::chrono::seconds UPDATE_TIMEOUT{30};  // connecting, and each read

// The maker's download host and API host, matched exactly (lower case).
const HostApproval& ALLOWED_UPDATE_HOSTS();

// Base64 of the 32-byte Ed25519 public key that signs release metadata, set by the build
// (CMake cache variable CLIPWISE_RELEASE_PUBLIC_KEY_B64; a packaged build cannot be configured
// without it). A build without a key refuses every update: an update it cannot verify would run
// whatever the configuration names.
std::string_view RELEASE_PUBLIC_KEY_B64();

// Where an update may come from and how it is started. The program always uses the defaults;
// tests set their own hosts, trust, key and a stand-in installer opener.
struct UpdatePolicy {
    HostApproval hosts = ALLOWED_UPDATE_HOSTS();
    std::shared_ptr<const TlsContext> trust;  // null: the shared context
    std::string public_key_b64 = std::string(RELEASE_PUBLIC_KEY_B64());
    std::chrono::milliseconds timeout = UPDATE_TIMEOUT;
    // A program that is started with the installer's path instead of the desktop's default
    // action; empty: the default action.
    std::filesystem::path opener;
};

// The update rule applied to `config` (normalised first). `latest` and `minimum_required`
// default to APP_VERSION; an update is forced only when the installed version is older than
// the minimum and `force_update` is true.
UpdateStatus get_update_status(const json::Json& config);
// The same for the configuration `get_config` returns now.
UpdateStatus get_update_status();

// UTF-8 bytes of latest_version + "|" + download_url + "|" + sha256 (trimmed, lower case),
// each from the normalised configuration, empty when missing.
std::string release_message(const json::Json& config);

// The configuration's `signature` must be a valid Ed25519 signature by the policy's key over
// `release_message`. Throws UpdateError, also when the policy holds no key.
void verify_release_signature(const json::Json& config, const UpdatePolicy& policy = {});

// The installer's file name: the text after the last "/" of the address, or
// DEFAULT_INSTALLER_NAME when that is empty, ".", ".." or holds a path separator.
std::string installer_file_name(std::string_view url);

// Whole percentages 0-100 while the installer downloads (only when the size is known).
using PercentFn = std::function<void(int percent)>;

// Checks the address, the digest and the signature (no connection before all pass), downloads
// the installer into the user-data folder "temp" and returns its path once its SHA-256 matches.
// A mismatch deletes the file. Throws UpdateError.
std::filesystem::path download_installer(const json::Json& config, const PercentFn& progress = {},
                                         const UpdatePolicy& policy = {});

// Starts the installer without waiting for it. Throws UpdateError "Installer file not found."
// for a missing file and "Could not launch installer: ..." when it cannot be started.
void launch_installer(const std::filesystem::path& path, const UpdatePolicy& policy = {});

}  // namespace clipwise::net
