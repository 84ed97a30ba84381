/*
 * Decides from the remote configuration whether an update is due, then downloads, verifies and
 * starts the installer. Each public entry point that takes a configuration normalises it itself,
 * so callers may pass the nested or the flat shape. download_installer checks address, digest and
 * signature in turn, hands the transfer to fetch_installer and compares the finished file with the
 * digest that was part of the signed message. Failures in these steps surface as UpdateError,
 * whose text goes to the user. launch_installer is a separate step, to be called with the path
 * download_installer returned.
 */
#include "core/net/update_manager.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <openssl/evp.h>
#include <QByteArray>

#include "core/base/paths.h"
#include "core/base/platform_open.h"
#include "core/base/text.h"
#include "core/net/app_identity.h"
#include "core/net/file_digest.h"
#include "core/net/http_client.h"
#include "core/net/remote_config.h"

#ifndef CLIPWISE_RELEASE_PUBLIC_KEY_B64
#define CLIPWISE_RELEASE_PUBLIC_KEY_B64 ""
#endif

namespace clipwise::net {

namespace {

using json::Json;

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// A value that is neither text nor a number is treated like a missing key and gives the fallback,
// so a damaged field cannot cause a type error here.
std::string config_text(const Json& config, std::string_view key, std::string fallback = {}) {
    const auto found = config.find(key);
    if (found == config.end()) {
        return fallback;
    }
    return json::text_or_number(*found).value_or(std::move(fallback));
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// Taking unsigned char avoids negative values for bytes above 127.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// Both the signed message and the comparison after the download take the digest from here.
// Trimming or folding it differently in one place would separate what was signed from what is
// compared.
std::string expected_digest(const Json& normalized) {
    return lower_ascii(text::trim(json::get_string(normalized, "sha256")));
}

// Accepts lower-case hex only and therefore expects the output of expected_digest; "AB..." passed
// directly would be refused.
bool is_sha256_hex(std::string_view digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Strict Base64: anything that is not Base64 gives nullopt.
std::optional<QByteArray> decode_base64(std::string_view text) {
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

// Asks whether the linked crypto library offers Ed25519 at all, so that missing support gets its
// own message instead of looking like a bad signature.
bool ed25519_available() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context == nullptr) {
        return false;
    }
    EVP_PKEY_CTX_free(context);
    return true;
}

bool ed25519_verify(const QByteArray& key, const QByteArray& signature,
                    const std::string& message) {
    // The lengths must be checked first, because the calls below are told to read exactly 32 and
    // 64 bytes whatever the arrays really hold.
    if (static_cast<std::size_t>(key.size()) != kEd25519KeyBytes ||
        static_cast<std::size_t>(signature.size()) != kEd25519SignatureBytes) {
        return false;
    }
    EVP_PKEY* public_key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        kEd25519KeyBytes);
    if (public_key == nullptr) {
        return false;
    }
    bool valid = false;
    if (EVP_MD_CTX* context = EVP_MD_CTX_new()) {
        // Ed25519 does its own hashing, so no digest is named and the whole message is verified in
        // one call. Only a return of 1 means valid; other values, including negative ones, count
        // as failure.
        valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, public_key) == 1 &&
                EVP_DigestVerify(
                    context, reinterpret_cast<const unsigned char*>(signature.constData()),
                    kEd25519SignatureBytes, reinterpret_cast<const unsigned char*>(message.data()),
                    message.size()) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(public_key);
    return valid;
}

// The address must be HTTPS on an allowed host: checked before the first request and for
// every redirect hop.
void require_update_source(const std::string& url, const HostApproval& hosts) {
    const auto parts = parse_url(url);
    if (!parts || parts->scheme != "https") {
        throw UpdateError("Update source must use HTTPS. Aborted for safety.");
    }
    // Approval compares exact lower-case names, so the host is normalised before the lookup.
    const std::string host = normalize_host(parts->host);
    if (!hosts.approves(host)) {
        throw UpdateError("Update host '" + host +
                          "' is not on the trusted list. Aborted for safety.");
    }
}

void remove_quietly(const std::filesystem::path& path) {
    // The error_code overload keeps a failed deletion from throwing and hiding the verification
    // error the caller is about to report.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Fetches `url` into `target` in blocks; every failure is turned into "Download failed: ...".
void fetch_installer(const std::string& url, const std::filesystem::path& target,
                     const PercentFn& progress, const UpdatePolicy& policy) {
    try {
        HttpOptions options;
        options.trust = policy.trust;
        options.user_agent = "CorvaneClipwise/" + std::string(APP_VERSION);
        options.connect_timeout = policy.timeout;
        options.read_timeout = policy.timeout;
        // Runs for redirect hops too, so an approved address cannot lead to a host outside the
        // policy. Holding the policy by reference is fine because the response is used up before
        // this function returns.
        options.approve = [&policy](const UrlParts& parts) {
            require_update_source(parts.url, policy.hosts);
        };
        HttpResponse response = HttpClient(options).get(url);

        // Zero stands for an unknown size and switches progress reports off; the download itself
        // goes on.
        std::int64_t total = 0;
        if (const auto length = response.header("Content-Length")) {
            const std::string value = text::trim(*length);
            // A header that is present must consist of digits alone. Values such as "-5" or "12,
            // 12" end the download before the target file is opened.
            if (value.empty() || !std::all_of(value.begin(), value.end(),
                                              [](char c) { return c >= '0' && c <= '9'; })) {
                throw Error("invalid Content-Length header '" + value + "'");
            }
            total = response.content_length().value_or(0);
        }

        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw Error("cannot write " + target.string());
        }
        std::vector<char> block(INSTALLER_BLOCK_SIZE);
        std::int64_t written = 0;
        while (const std::size_t count = response.read(block.data(), block.size())) {
            out.write(block.data(), static_cast<std::streamsize>(count));
            if (!out) {
                throw Error("cannot write " + target.string());
            }
            written += static_cast<std::int64_t>(count);
            if (total > 0 && progress) {
                // With a total of 200000 bytes, a full first block of 65536 gives 6553600 / 200000
                // = 32 percent. The cap keeps the value at 100 if more bytes arrive than were
                // announced.
                progress(static_cast<int>(std::min<std::int64_t>(100, written * 100 / total)));
            }
        }
        // Closing flushes what the stream still buffers, so a full disk may show only now; the
        // state is therefore tested once more.
        out.close();
        if (!out) {
            throw Error("cannot write " + target.string());
        }
    } catch (const UpdateError&) {
        // UpdateError already carries finished text, for example from the host check, and passes
        // through without the "Download failed: " prefix.
        throw;
    } catch (const std::exception& error) {
        throw UpdateError(std::string("Download failed: ") + error.what());
    }
}

}  // namespace

const HostApproval& ALLOWED_UPDATE_HOSTS() {
    static const HostApproval hosts{{std::string(kMakerDownloadHost), std::string(kMakerApiHost)},
                                    {}};
    return hosts;
}

std::string_view RELEASE_PUBLIC_KEY_B64() {
    return CLIPWISE_RELEASE_PUBLIC_KEY_B64;
}

UpdateStatus get_update_status(const Json& config) {
    const Json normalized = normalize_config(config);
    UpdateStatus status;
    status.installed = std::string(APP_VERSION);
    status.latest = config_text(normalized, "latest_version", status.installed);
    status.minimum_required = config_text(normalized, "minimum_required_version", status.installed);
    // optional_update is the exact opposite of up_to_date. The forced flag is worked out from the
    // minimum alone, so both can be set: with 1.0 installed, 1.2 latest, 1.1 as minimum and
    // force_update true, the update is optional and forced at once, and a caller should look at
    // forced_update first.
    status.optional_update = is_older_than(status.installed, status.latest);
    // Only an explicit true forces: a damaged document must not lock anyone out.
    status.forced_update = is_older_than(status.installed, status.minimum_required) &&
                           json::get_bool(normalized, "force_update", false);
    status.up_to_date = !is_older_than(status.installed, status.latest);
    status.download_url = json::get_string(normalized, "download_url");
    status.sha256 = json::get_string(normalized, "sha256");
    // Entries that are neither text nor numbers are dropped and the remaining notes keep their
    // order.
    for (const auto& note : json::get_array(normalized, "release_notes")) {
        if (auto line = json::text_or_number(note)) {
            status.release_notes.push_back(std::move(*line));
        }
    }
    return status;
}

UpdateStatus get_update_status() {
    return get_update_status(get_config().config);
}

std::string release_message(const Json& config) {
    const Json normalized = normalize_config(config);
    return config_text(normalized, "latest_version") + "|" +
           config_text(normalized, "download_url") + "|" + expected_digest(normalized);
}

void verify_release_signature(const Json& config, const UpdatePolicy& policy) {
    if (text::trim(policy.public_key_b64).empty()) {
        throw UpdateError(
            "This build has no release signing key, so the update cannot be verified. Aborted "
            "for safety.");
    }
    // The signature is read from the normalised configuration like the signed fields, and
    // surrounding white space is removed because the strict Base64 decoder would reject it.
    const std::string signature = text::trim(config_text(normalize_config(config), "signature"));
    if (signature.empty()) {
        throw UpdateError("Update metadata is not signed. Aborted for safety.");
    }
    if (!ed25519_available()) {
        throw UpdateError("Signature verification is unavailable. Aborted for safety.");
    }
    const auto key = decode_base64(text::trim(policy.public_key_b64));
    const auto signature_bytes = decode_base64(signature);
    // The order of the conditions matters: both values are dereferenced only after decoding has
    // succeeded. Bad Base64, a wrong length and a failed verification all end in the same message.
    if (!key || !signature_bytes ||
        !ed25519_verify(*key, *signature_bytes, release_message(config))) {
        throw UpdateError("Update signature is invalid. Aborted for safety.");
    }
}

std::string installer_file_name(std::string_view url) {
    const auto slash = url.rfind('/');
    std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find('/') == std::string::npos &&
                       name.find(static_cast<char>(std::filesystem::path::preferred_separator)) ==
                           std::string::npos &&
                       name.find('\\') == std::string::npos;
    return plain ? name : std::string(DEFAULT_INSTALLER_NAME);
}

std::filesystem::path download_installer(const Json& config, const PercentFn& progress,
                                         const UpdatePolicy& policy) {
    const Json normalized = normalize_config(config);
    const std::string url = json::get_string(normalized, "download_url");
    if (url.empty()) {
        throw UpdateError("No download URL is configured for this update.");
    }
    // The cheap checks come first and the signature last, all ahead of the first request.
    // fetch_installer repeats the host check for each hop, because redirects are not known yet.
    require_update_source(url, policy.hosts);
    const std::string digest = expected_digest(normalized);
    if (digest.empty()) {
        throw UpdateError("Update has no SHA-256 checksum. Aborted for safety.");
    }
    if (!is_sha256_hex(digest)) {
        throw UpdateError("Update SHA-256 checksum is malformed. Aborted for safety.");
    }
    verify_release_signature(config, policy);

    std::filesystem::path target;
    // Finding the temp folder can fail as well; the translation keeps UpdateError the one type
    // callers need to catch here.
    try {
        target = paths::sub_user_dir("temp") / installer_file_name(url);
    } catch (const std::exception& error) {
        throw UpdateError(std::string("Download failed: ") + error.what());
    }
    fetch_installer(url, target, progress, policy);

    std::string actual;
    try {
        actual = sha256_file(target);
    } catch (const std::exception&) {
        // An unreadable file leaves the digest empty, which can never equal the 64 characters
        // checked above, so it takes the mismatch path and is deleted too.
        actual.clear();
    }
    if (actual != digest) {
        remove_quietly(target);
        throw UpdateError("Update verification failed (SHA-256 mismatch). Aborted for safety.");
    }
    return target;
}

void launch_installer(const std::filesystem::path& path, const UpdatePolicy& policy) {
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // raising a file system exception.
    if (!std::filesystem::exists(path, error)) {
        throw UpdateError("Installer file not found.");
    }
    try {
        if (policy.opener.empty()) {
            platform::open_with_default_action(path);
        } else {
            // The path travels as a single list element, separate from the program's name, so the
            // two are not joined into one command text here.
            platform::start_detached(policy.opener, {path.string()});
        }
    } catch (const std::exception& failure) {
        throw UpdateError(std::string("Could not launch installer: ") + failure.what());
    }
}

}  // namespace clipwise::net
