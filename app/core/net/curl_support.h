#pragma once

// Internal to app/core/net: libcurl set-up shared by the HTTP client and the TLS diagnosis.

#include <memory>
#include <string>

#include <curl/curl.h>

#include "core/net/tls_trust.h"

namespace clipwise::net::detail {

// libcurl's process-wide initialisation, done once.
void ensure_curl_ready();

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// What the TLS set-up of one connection needs; must outlive the transfer.
struct TlsBinding {
    const TlsContext* trust = nullptr;
    std::string host;  // the name (or address) the certificate must be valid for
};

// Verified HTTPS on an easy handle: our trust store replaces libcurl's, OpenSSL itself
// enforces the chain and the host name (libcurl checks both again), HTTPS is the only protocol.
// Throws TlsError when this libcurl cannot take the trust store.
void bind_tls(CURL* easy, TlsBinding& binding);

// Throws the NetworkError kind that matches a failed transfer.
[[noreturn]] void throw_transfer_failure(CURL* easy, CURLcode code, const char* error_buffer,
                                         const std::string& host);

}  // namespace clipwise::net::detail
