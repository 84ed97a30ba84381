/*
 * Builds the TLS client context used for HTTPS and explains failed connections in words a user can
 * act on. A context gathers its roots once in TlsContext::create, and ssl_context keeps one such
 * context for the whole process. diagnose reduces an address to host and port, makes a single
 * handshake with the chosen context and records the outcome instead of throwing.
 * friendly_download_error decides from the error text whether a certificate is to blame, and in
 * that case borrows the host name and clock warning from diagnose.
 */
#include "core/net/tls_trust.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include "core/base/errors.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/net/curl_support.h"
#include "core/net/http_client.h"
#include "core/net/os_trust_store.h"

namespace clipwise::net {

namespace {

// Only a NetworkError carries its own kind; any other exception is labelled "Error", so prefixes
// in a diagnosis do not depend on compiler-specific type names.
std::string kind_of(const std::exception& error) {
    if (const auto* network = dynamic_cast<const NetworkError*>(&error)) {
        return network->kind();
    }
    return "Error";
}

}  // namespace

std::shared_ptr<const TlsContext> TlsContext::create(const TrustConfig& config) {
    // The constructor is private, so std::make_shared cannot be used here. Ownership is taken
    // before SSL_CTX_new runs, which lets the destructor release the native context if a later
    // step throws.
    std::shared_ptr<TlsContext> context(new TlsContext());
    context->context_ = SSL_CTX_new(TLS_client_method());
    if (context->context_ == nullptr) {
        ERR_clear_error();
        throw Error("The TLS library could not create a client context.");
    }
    SSL_CTX_set_min_proto_version(context->context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context->context_, SSL_VERIFY_PEER, nullptr);
    // A wildcard must stand for a whole label: "*.example.com" can still match, while a pattern
    // such as "f*.example.com" is refused.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(context->context_),
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_STORE* store = SSL_CTX_get_cert_store(context->context_);

    if (config.use_os_store) {
        detail::load_os_trust(store);
        context->sources_.emplace_back(kOsStoreLabel);
    }
    if (!config.ca_bundle.empty()) {
        // The label and the path are recorded only after the file has really been loaded, so
        // sources() and bundle_path() never name a bundle that was skipped. The error_code
        // overload keeps a file system failure from throwing.
        std::error_code ec;
        // Adding roots only widens trust; a bundle that cannot be read is simply left out.
        if (std::filesystem::is_regular_file(config.ca_bundle, ec) &&
            X509_STORE_load_file(store, paths::to_utf8(config.ca_bundle).c_str()) == 1) {
            context->sources_.emplace_back(kPackagedBundleLabel);
            context->bundle_path_ = config.ca_bundle;
        }
    }
    // OpenSSL keeps errors in a per-thread queue, and a failed root load may leave entries there.
    // They are cleared because SSL_get_error also looks at that queue and could blame a later,
    // unrelated operation.
    ERR_clear_error();

    // A context handed out by this module always demands a verified peer.
    if ((SSL_CTX_get_verify_mode(context->context_) & SSL_VERIFY_PEER) == 0) {
        throw Error("Refusing a TLS context without peer verification.");
    }
    return context;
}

TlsContext::~TlsContext() {
    if (context_ != nullptr) {
        SSL_CTX_free(context_);
    }
}

x509_store_st* TlsContext::trust_store() const {
    return SSL_CTX_get_cert_store(context_);
}

// The empty result for a missing file fits TrustConfig, where an empty path means no extra roots,
// so ssl_context can pass it on unchecked.
std::filesystem::path ca_bundle_path() {
    const auto candidate = platform::executable_path().parent_path() / kPackagedBundleRelativePath;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
        return std::filesystem::absolute(candidate, ec);
    }
    return {};
}

// Initialisation of the local static is thread-safe, so simultaneous first callers get the same
// context. If create throws, nothing is stored and the next call tries again.
const std::shared_ptr<const TlsContext>& ssl_context() {
    // Built once; later callers share it read-only.
    static const std::shared_ptr<const TlsContext> shared =
        TlsContext::create(TrustConfig{.use_os_store = true, .ca_bundle = ca_bundle_path()});
    return shared;
}

std::vector<std::string> trust_sources() {
    return ssl_context()->sources();
}

std::string clock_warning_at(std::chrono::system_clock::time_point now) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    // The limit is midnight in the machine's own time zone. A clock reading exactly 2025-01-01
    // 00:00 passes; one millisecond earlier gives a warning that shows 2024-12-31.
    const QDateTime earliest(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
    if (local >= earliest) {
        return {};
    }
    return "The system clock (" + local.date().toString(Qt::ISODate).toStdString() +
           ") looks wrong; TLS certificates cannot validate with a badly wrong date.";
}

std::string clock_warning() {
    return clock_warning_at(std::chrono::system_clock::now());
}

TlsDiagnosis diagnose(std::string_view url, std::chrono::milliseconds timeout,
                      const TlsProbeOptions& options) {
    // The clock warning is filled in before anything can fail, so each early return below still
    // carries it. ok stays false until the handshake has succeeded.
    TlsDiagnosis record;
    record.clock_warning = options.now ? clock_warning_at(*options.now) : clock_warning();
    std::shared_ptr<const TlsContext> trust;
    try {
        trust = options.trust ? options.trust : ssl_context();
        record.trust_sources = trust->sources();
        record.ca_bundle = paths::to_utf8(trust->bundle_path());
    } catch (const std::exception& error) {
        record.error = kind_of(error) + ": " + error.what();
        return record;
    }

    std::string address(url);
    if (address.find("//") == std::string::npos) {
        address = "https://" + address;
    } else if (address.rfind("//", 0) == 0) {
        address = "https:" + address;
    }
    // Only host and port matter; the scheme is not consulted, so an address naming no port
    // is tried on 443 whatever its scheme.
    std::string host;
    int port = 443;
    {
        detail::ensure_curl_ready();
        detail::UrlHandle handle(curl_url());
        if (handle && curl_url_set(handle.get(), CURLUPART_URL, address.c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            char* value = nullptr;
            if (curl_url_get(handle.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK && value) {
                host = value;
                curl_free(value);
            }
            value = nullptr;
            if (curl_url_get(handle.get(), CURLUPART_PORT, &value, 0) == CURLUE_OK && value) {
                port = std::atoi(value);
                curl_free(value);
            }
        }
    }
    // curl returns an IPv6 literal with its brackets, as in "[::1]". The record and the
    // certificate check use the bare "::1", while the target URL built below needs the bracketed
    // form to keep the address apart from the port.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    record.host = bracketed ? host.substr(1, host.size() - 2) : host;
    record.port = port;
    if (record.host.empty()) {
        record.error = "No host in URL.";
        return record;
    }

    try {
        detail::ensure_curl_ready();
        detail::EasyHandle easy(curl_easy_init());
        if (!easy) {
            throw NetworkError("The network library could not start a connection.");
        }
        char error_buffer[CURL_ERROR_SIZE] = {};
        detail::TlsBinding binding{trust.get(), record.host};
        const std::string target = "https://" + host + ":" + std::to_string(port) + "/";
        curl_easy_setopt(easy.get(), CURLOPT_URL, target.c_str());
        // The transfer stops once the connection and TLS handshake are done, so no HTTP request is
        // sent and the path of the original address plays no part.
        curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
        detail::bind_tls(easy.get(), binding);
        const CURLcode code = curl_easy_perform(easy.get());
        if (code != CURLE_OK) {
            detail::throw_transfer_failure(easy.get(), code, error_buffer, record.host);
        }
        record.ok = true;
    } catch (const CertificateError& error) {
        // "certificate verify failed for HOST: REASON" → the reason alone.
        std::string text = error.what();
        const auto colon = text.find(": ");
        record.error = "certificate verification failed: " +
                       (colon == std::string::npos ? text : text.substr(colon + 2));
    } catch (const std::exception& error) {
        record.error = kind_of(error) + ": " + error.what();
    }
    return record;
}

// The upper-case marker is matched exactly as written, the phrase in any letter case, so
// "Certificate Verify failed" also counts.
bool is_certificate_error(std::string_view message) {
    return message.find("CERTIFICATE_VERIFY_FAILED") != std::string_view::npos ||
           text::to_lower(message).find("certificate verify") != std::string::npos;
}

bool is_certificate_error(const std::exception& error) {
    return is_certificate_error(error.what());
}

std::string friendly_download_error(const std::exception& error, std::string_view url,
                                    const TlsProbeOptions& options) {
    // Certificate errors are sorted out first, since their text could also contain a word such as
    // "connection" and would then be reported as an unreachable server.
    if (is_certificate_error(error)) {
        std::string host = "the download server";
        std::string warning;
        if (!url.empty()) {
            // Only the host and the clock warning are taken from the diagnosis; whether this
            // second handshake succeeds does not change the message. The call blocks, with a
            // connection limit of ten seconds.
            const TlsDiagnosis diagnosis = diagnose(url, std::chrono::seconds(10), options);
            if (!diagnosis.host.empty()) {
                host = diagnosis.host;
            }
            warning = diagnosis.clock_warning;
        } else {
            warning = options.now ? clock_warning_at(*options.now) : clock_warning();
        }
        std::string message =
            "The secure connection to " + host + " could not be verified (certificate problem).";
        if (!warning.empty()) {
            message += " " + warning;
        }
        message +=
            " Check your internet connection, system date/time, and any antivirus/proxy that "
            "intercepts HTTPS, then try again.";
        return message;
    }
    std::string message = text::trim(error.what());
    if (message.empty()) {
        message = kind_of(error);
    }
    // The words are searched in the lower-cased text, so "Connection timed out" matches. A message
    // with none of them, such as a disk error, reaches the user unchanged apart from trimming.
    const std::string folded = text::to_lower(message);
    for (const char* marker : {"getaddrinfo", "timed out", "timeout", "connection", "network",
                               "unreachable", "refused"}) {
        if (folded.find(marker) != std::string::npos) {
            return "The download server could not be reached. Check your internet connection and "
                   "try again \u2014 a partial download resumes automatically.";
        }
    }
    return message;
}

}  // namespace clipwise::net
