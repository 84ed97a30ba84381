#pragma once

// The one verified TLS client context behind every HTTPS request the program makes itself.
//
// It trusts the union of the operating system's certificate store and the CA bundle shipped
// beside the executable (a minimal Windows installation lacks many roots until a browser fetches
// them; the bundle makes downloads work there too). Peer verification and host-name checking are
// always on; nothing in this interface can switch them off. Failed downloads are turned into
// plain messages here, with a clock sanity check, because a badly wrong date makes every
// certificate look invalid.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;
struct x509_store_st;

namespace clipwise::net {

inline constexpr const char* kOsStoreLabel = "os-store";
inline constexpr const char* kPackagedBundleLabel = "packaged-ca-bundle";
// Where the build puts the packaged bundle, relative to the executable's folder.
inline constexpr const char* kPackagedBundleRelativePath = "certs/cacert.pem";

// Which roots a context trusts. The program only ever uses the shipped choice (system store plus
// the packaged bundle); tests build contexts that trust their own certificate authority.
struct TrustConfig {
    bool use_os_store = true;
    std::filesystem::path ca_bundle;  // a PEM file of further roots; empty for none
};

class TlsContext {
public:
    // Builds a context; a bundle that is missing or unreadable is skipped (the context then trusts
    // the system store alone). Throws clipwise::Error when the TLS library cannot make a context.
    static std::shared_ptr<const TlsContext> create(const TrustConfig& config);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Labels of the trust sources in use, the system store first.
    const std::vector<std::string>& sources() const { return sources_; }
    // The bundle file whose certificates were loaded; empty when none was.
    const std::filesystem::path& bundle_path() const { return bundle_path_; }
    // For the HTTP layer: the verified client context and its trust store.
    ssl_ctx_st* native_context() const { return context_; }
    x509_store_st* trust_store() const;

private:
    TlsContext() = default;
    ssl_ctx_st* context_ = nullptr;
    std::vector<std::string> sources_;
    std::filesystem::path bundle_path_;
};

// Absolute path of the packaged CA bundle, or an empty path when the file is missing.
std::filesystem::path ca_bundle_path();
// The shared context (system store + packaged bundle), built on first use and kept.
const std::shared_ptr<const TlsContext>& ssl_context();
// The trust source labels of the shared context ("os-store" first).
std::vector<std::string> trust_sources();

// Empty, or a warning when the local clock reads a time before 2025-01-01 00:00.
std::string clock_warning();
std::string clock_warning_at(std::chrono::system_clock::time_point now);

// What a diagnosis and a friendly message may use instead of the defaults (tests only).
struct TlsProbeOptions {
    std::shared_ptr<const TlsContext> trust;                   // null: the shared context
    std::optional<std::chrono::system_clock::time_point> now;  // none: the system clock
};

struct TlsDiagnosis {
    std::string host;
    int port = 443;
    std::vector<std::string> trust_sources;
    std::string ca_bundle;
    bool ok = false;
    std::string error;
    std::string clock_warning;
};

// One TCP connection and one verified TLS handshake to the address's host and port (443 when
// none is named; "https://" is assumed when the address has no "//"). Never throws.
TlsDiagnosis diagnose(std::string_view url,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      const TlsProbeOptions& options = {});

// True when the text contains "CERTIFICATE_VERIFY_FAILED" or, in lower case, "certificate verify".
bool is_certificate_error(std::string_view message);
bool is_certificate_error(const std::exception& error);

// A message for the user about a failed download. For a certificate error with an address, one
// real handshake is made to learn whether the clock is to blame.
std::string friendly_download_error(const std::exception& error, std::string_view url = {},
                                    const TlsProbeOptions& options = {});

}  // namespace clipwise::net
