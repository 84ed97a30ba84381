#pragma once

// The one HTTP client of the program: HTTPS only, over libcurl with the verified trust of
// tls_trust.h. Redirects are followed here rather than inside libcurl, so that every hop can be
// approved before it is requested. Bodies are read in caller-sized blocks with a time-out per
// read; a read time-out leaves the transfer open, so the caller decides whether to wait again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/net/tls_trust.h"

namespace clipwise::net {

// Transport failures. The message is finished text; `kind()` names the failure's kind for
// diagnostics ("ConnectionError: ...").
class NetworkError : public Error {
public:
    using Error::Error;
    virtual const char* kind() const { return "NetworkError"; }
};

// Name resolution, connecting, or a connection that broke off.
class ConnectionError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char* kind() const override { return "ConnectionError"; }
};

class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char* kind() const override { return "TimeoutError"; }
};

// The peer's certificate did not verify (chain or host name). The text says "certificate verify
// failed", which `is_certificate_error` recognises.
class CertificateError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char* kind() const override { return "CertificateError"; }
};

class TlsError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char* kind() const override { return "TlsError"; }
};

// A final answer outside 200-299: "HTTP Error 404: Not Found".
class HttpStatusError : public NetworkError {
public:
    HttpStatusError(int status, std::string reason);
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const char* kind() const override { return "HTTPError"; }

private:
    int status_;
    std::string reason_;
};

// An address that cannot be requested, a redirect without a target, or too many redirects.
class RequestError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char* kind() const override { return "RequestError"; }
};

// An absolute address as the client will request it.
struct UrlParts {
    std::string url;     // normalised form that is requested
    std::string scheme;  // lower case
    std::string host;    // as written, without IPv6 brackets
    int port = 0;        // explicit or the scheme's default
};

// Parses an absolute address with the same parser that the requests use, so that the host an
// approval sees is the host that is contacted. nullopt when the text is not an absolute address.
std::optional<UrlParts> parse_url(std::string_view url);
// Resolves `reference` (absolute or relative) against `base`; nullopt when that fails.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Asked before every request, the first and each redirect hop; throws to refuse the address.
using UrlApproval = std::function<void(const UrlParts&)>;

struct HttpOptions {
    std::shared_ptr<const TlsContext> trust;  // null: the shared context
    UrlApproval approve;  // null: any HTTPS address (the client never requests anything else)
    std::string user_agent;
    std::vector<std::pair<std::string, std::string>> headers;  // sent on every hop
    std::chrono::milliseconds connect_timeout{30000};          // TCP and TLS handshake
    std::chrono::milliseconds read_timeout{30000};             // longest wait for the next byte
    int max_redirects = 10;
};

class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    const std::string& reason() const;
    // The final address after redirects.
    const std::string& url() const;
    // The last value of a header (name compared without case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::int64_t> content_length() const;

    // Fills `buffer` with up to `capacity` body bytes and returns how many; 0 marks the end of
    // the body. Waits at most the read time-out for each next byte: when nothing at all arrived
    // it throws TimeoutError and the transfer stays usable; bytes that did arrive are returned.
    // Other failures throw NetworkError.
    std::size_t read(char* buffer, std::size_t capacity);
    // The rest of the body; throws RequestError when it exceeds `max_bytes`.
    std::string read_all(std::size_t max_bytes);
    // Ends the transfer (also done by the destructor).
    void close();

    struct State;

private:
    friend class HttpClient;
    explicit HttpResponse(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    const HttpOptions& options() const { return options_; }

    // Sends a GET (with "Range: bytes=N-" when `range_from` is given) and follows redirects
    // until the final answer. Throws HttpStatusError for a final status of 300 or above,
    // RequestError for a redirect without target or too many redirects, NetworkError for
    // transport failures, and whatever the approval throws.
    HttpResponse get(const std::string& url,
                     std::optional<std::int64_t> range_from = std::nullopt) const;

private:
    HttpOptions options_;
};

}  // namespace clipwise::net
