#include "core/net/curl_support.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "core/base/errors.h"
#include "core/net/http_client.h"

namespace clipwise::net::detail {

namespace {

// Called by libcurl for every new TLS connection, after its own set-up and before the
// handshake. libcurl leaves OpenSSL's verification switched off and checks the result itself
// afterwards; here OpenSSL is made to enforce the chain and the host name during the handshake
// as well, so that no handle option can weaken verification on its own.
CURLcode configure_connection(CURL* /*easy*/, void* ssl_context, void* user) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    const auto* binding = static_cast<const TlsBinding*>(user);
    if (context == nullptr || binding == nullptr || binding->trust == nullptr ||
        binding->host.empty()) {
        return CURLE_SSL_CERTPROBLEM;
    }
    SSL_CTX_set1_cert_store(context, binding->trust->trust_store());
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A literal address is matched against the certificate's IP entries, a name against its
    // DNS entries.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, binding->host.c_str()) != 1) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_host(param, binding->host.c_str(), binding->host.size()) != 1) {
            return CURLE_SSL_CERTPROBLEM;
        }
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return CURLE_OK;
}

std::string certificate_host(std::string host) {
    // "example.com." names the same host as "example.com"; certificates carry the latter.
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    return host;
}

}  // namespace

void ensure_curl_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("The network library could not be initialised.");
        }
    });
}

void bind_tls(CURL* easy, TlsBinding& binding) {
    binding.host = certificate_host(binding.host);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // libcurl would otherwise load its own default bundle for every connection, only for the
    // callback to replace it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A libcurl built on another TLS library cannot take our trust store; refuse rather than
    // fall back to whatever that library trusts.
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &configure_connection) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &binding) != CURLE_OK) {
        throw TlsError("The network library cannot apply the program's certificate trust.");
    }
}

void throw_transfer_failure(CURL* easy, CURLcode code, const char* error_buffer,
                            const std::string& host) {
    const std::string detail = (error_buffer != nullptr && error_buffer[0] != '\0')
                                   ? std::string(error_buffer)
                                   : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            throw ConnectionError("connection to " + host + " failed: " + detail);
        case CURLE_OPERATION_TIMEDOUT:
            throw TimeoutError("connection to " + host + " timed out: " + detail);
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify_result = X509_V_OK;
            if (easy != nullptr) {
                curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
            }
            const std::string reason =
                verify_result != X509_V_OK ? X509_verify_cert_error_string(verify_result) : detail;
            throw CertificateError("certificate verify failed for " + host + ": " + reason);
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            throw TlsError("TLS handshake with " + host + " failed: " + detail);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            throw ConnectionError("connection to " + host + " broke off: " + detail);
        default:
            throw NetworkError("request to " + host + " failed: " + detail);
    }
}

}  // namespace clipwise::net::detail
