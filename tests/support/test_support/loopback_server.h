#pragma once

// A loopback HTTP/HTTPS server for tests, with fault injection.
//
// Each path is served by a Reply (or a Responder that builds one per request): bytes or a file,
// any status and headers, redirects, ranged answers (honoured with 206 by default, or ignored,
// or deliberately wrong through explicit status and headers), a delay before the headers,
// stalls at chosen body offsets, a throttle, and a connection that drops after N body bytes.
// Every request is recorded. One connection per request ("Connection: close").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/test_pki.h"

namespace clipwise::test_support {

struct RecordedRequest {
    std::string method;
    std::string target;                                        // as sent, query included
    std::string path;                                          // without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The last value of the header (name compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// A switch a test turns on once the event it waits for has happened (see Stall).
using Release = std::shared_ptr<std::atomic<bool>>;
inline Release make_release() {
    return std::make_shared<std::atomic<bool>>(false);
}

// The body goes silent for `duration` once `after_bytes` bytes of it have been sent, or until
// `release` is turned on when that comes first: a test that waits for an event gives a long
// duration that only ends a forgotten stall.
struct Stall {
    std::int64_t after_bytes = 0;
    std::chrono::milliseconds duration{0};
    Release release;
};

struct Reply {
    int status = 200;
    std::string reason;  // empty: the usual phrase for the status
    std::string body;
    std::filesystem::path file;  // served instead of `body` when set
    std::vector<std::pair<std::string, std::string>> headers;
    // A 200 reply answers "Range: bytes=N-" / "bytes=N-M" with 206 and the slice (416 past the
    // end). Off: the whole body with 200, as servers without range support do.
    bool honour_range = true;
    bool send_content_length = true;
    std::chrono::milliseconds header_delay{0};
    std::vector<Stall> stalls;
    std::int64_t bytes_per_second = 0;        // 0: as fast as possible
    std::optional<std::int64_t> close_after;  // drop the connection after this many body bytes

    static Reply bytes(std::string body, std::string content_type = "application/octet-stream");
    static Reply from_file(std::filesystem::path file);
    static Reply redirect(std::string location, int status = 302);
    static Reply status_only(int status);
};

using Responder = std::function<Reply(const RecordedRequest& request)>;

class LoopbackServer {
public:
    // HTTPS with the certificate (issue one from a TestCa for "localhost" and "127.0.0.1"), or
    // plain HTTP without one. Listens on 127.0.0.1 at a free port.
    explicit LoopbackServer(std::optional<TestCertificate> certificate = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "https://localhost:PORT" + path (http without a certificate); `host` names the server
    // differently (for example "127.0.0.1").
    std::string url(std::string_view path, std::string_view host = "localhost") const;

    void serve(const std::string& path, Reply reply);
    void serve(const std::string& path, Responder responder);
    // The n-th request for the path gets the n-th reply; the last one repeats.
    void serve_sequence(const std::string& path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_for(std::string_view path) const;
    void clear_requests();

    // Stops accepting, breaks off running answers and joins every thread (also done by the
    // destructor).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace clipwise::test_support
