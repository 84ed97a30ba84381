#include "test_support/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/base/text.h"

namespace clipwise::test_support {

namespace {

// Checked before each read, so a head can overrun it by up to one 4096-byte read.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// The largest piece sent at once; the stop flag is checked between pieces.
constexpr std::size_t kChunk = 256 * 1024;

std::string standard_reason(int status) {
    static const std::map<int, std::string> reasons = {
        {200, "OK"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
    };
    const auto found = reasons.find(status);
    return found == reasons.end() ? "Status" : found->second;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    // Reply headers keep the case the test wrote them in, so both sides are lowered.
    const std::string wanted = text::to_lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return text::to_lower(header.first) == wanted; });
}

// "bytes=N-" or "bytes=N-M" → [N, M]; M = -1 when open.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_range(std::string_view value) {
    if (value.rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    value.remove_prefix(6);
    const auto dash = value.find('-');
    // "bytes=100-199" gives 100 and 199, and "bytes=100-" gives 100 and -1. The suffix form
    // "bytes=-500" has its dash first and is treated as no range, so the whole body is sent.
    if (dash == std::string_view::npos || dash == 0) {
        return std::nullopt;
    }
    // stoll throws on text that is no number and on overflow; either way the header is ignored.
    try {
        const std::int64_t first = std::stoll(std::string(value.substr(0, dash)));
        const std::string_view rest = value.substr(dash + 1);
        const std::int64_t last = rest.empty() ? -1 : std::stoll(std::string(rest));
        return std::make_pair(first, last);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One accepted connection, plain or TLS.
class Connection {
public:
    // Takes over ssl, which is null for plain HTTP, but not fd, which serve_connection closes.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
    }

    long read_some(char* buffer, std::size_t capacity) {
        if (ssl_ != nullptr) {
            const int count = SSL_read(ssl_, buffer, static_cast<int>(capacity));
            // End of stream, a timeout and an error all become -1, so callers only need to test
            // for a positive count.
            return count > 0 ? count : -1;
        }
        const ssize_t count = ::recv(fd_, buffer, capacity, 0);
        return count > 0 ? static_cast<long>(count) : -1;
    }

    bool write_all(const char* data, std::size_t size) {
        while (size > 0) {
            long written = 0;
            if (ssl_ != nullptr) {
                // SSL_write has no counterpart to MSG_NOSIGNAL, so this path relies on the
                // server's constructor having ignored SIGPIPE.
                const int count = SSL_write(ssl_, data, static_cast<int>(size));
                written = count > 0 ? count : -1;
            } else {
                const ssize_t count = ::send(fd_, data, size, MSG_NOSIGNAL);
                written = count > 0 ? static_cast<long>(count) : -1;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    bool write_all(const std::string& text) { return write_all(text.data(), text.size()); }

    void finish() {
        if (ssl_ != nullptr) {
            // Sends the TLS close notice without waiting for the client's own.
            SSL_shutdown(ssl_);
        }
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Stored names are already in lower case, so only the wanted one is converted. Of repeated
    // headers the last one wins.
    const std::string wanted = text::to_lower(name);
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (key == wanted) {
            found = value;
        }
    }
    return found;
}

Reply Reply::bytes(std::string body, std::string content_type) {
    Reply reply;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    return reply;
}

Reply Reply::from_file(std::filesystem::path file) {
    Reply reply;
    // Only the path is kept; the file is opened anew for each request, so it must still exist when
    // the request comes.
    reply.file = std::move(file);
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    return reply;
}

Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

Reply Reply::status_only(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// State shared by the accept thread, the workers and the test. The TLS context, listening socket
// and port are set before the accept thread starts and released only after the threads are joined,
// so they are read without the mutex.
struct LoopbackServer::Impl {
    SSL_CTX* tls = nullptr;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards the four containers below.
    mutable std::mutex mutex;
    std::map<std::string, Responder> routes;
    std::vector<RecordedRequest> requests;
    // Sockets still being served. A worker removes its number and closes it under one lock, so
    // stop() can't shut down a number that the kernel has since given to something else.
    std::set<int> open_fds;
    std::vector<std::thread> workers;

    // Sleeps in short slices so that stop() never waits for a long stall; a turned-on release
    // ends the pause early.
    bool pause_for(std::chrono::nanoseconds duration, const Release& release = {}) {
        // A zero or negative duration returns true at once, which the throttling in answer()
        // relies on when it is behind schedule. False means only that the server is stopping.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until || (release && release->load())) {
                return true;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(10)));
        }
        return false;
    }

    void accept_loop() {
        while (!stopping) {
            pollfd entry{listen_fd, POLLIN, 0};
            // Wakes at least every 50 ms to look at the stop flag.
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
            // stop() may have raised the flag since the poll; a connection accepted then is closed
            // instead of served.
            if (stopping) {
                ::close(fd);
                break;
            }
            // Recorded before the worker starts and under the same lock, so the worker can't try
            // to remove the number before it is there.
            open_fds.insert(fd);
            workers.emplace_back([this, fd] { serve_connection(fd); });
        }
    }

    void serve_connection(int fd) {
        // A client that sends nothing for ten seconds makes the read fail, which frees the worker.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Small writes go out at once instead of being gathered, so the client sees throttled
        // pieces close to the time they were written.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        bool ready = true;
        if (tls != nullptr) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            ready = SSL_accept(ssl) == 1;  // a client that refuses our certificate ends here
            ERR_clear_error();
        }
        {
            // The inner scope frees the TLS object before the socket beneath it is closed.
            Connection connection(fd, ssl);
            if (ready) {
                if (auto request = read_request(connection)) {
                    answer(connection, *request);
                }
                connection.finish();
            }
        }
        ERR_clear_error();
        std::lock_guard lock(mutex);
        open_fds.erase(fd);
        ::close(fd);
    }

    std::optional<RecordedRequest> read_request(Connection& connection) {
        std::string data;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > kMaxRequestHead) {
                return std::nullopt;
            }
            const long count = connection.read_some(buffer, sizeof buffer);
            if (count <= 0) {
                return std::nullopt;
            }
            data.append(buffer, static_cast<std::size_t>(count));
        }
        RecordedRequest request;
        std::string_view head(data.data(), head_end);
        const auto line_end = head.find("\r\n");
        const std::string_view request_line = head.substr(0, line_end);
        const auto first = request_line.find(' ');
        const auto second = request_line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            return std::nullopt;
        }
        request.method = std::string(request_line.substr(0, first));
        // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path, which routes are looked
        // up by, is "/a".
        request.target = std::string(request_line.substr(first + 1, second - first - 1));
        request.path = request.target.substr(0, request.target.find('?'));
        // A request without headers has no line break inside its head, so there is nothing more to
        // parse.
        std::string_view rest =
            line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!rest.empty()) {
            const auto end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                request.headers.emplace_back(text::to_lower(text::trim(line.substr(0, colon))),
                                             text::trim(line.substr(colon + 1)));
            }
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 2);
        }
        // The last read may have run past the blank line; those bytes are the start of the body.
        request.body = data.substr(head_end + 4);
        if (const auto length = request.header("content-length")) {
            const auto wanted = static_cast<std::size_t>(std::stoll(*length));
            // A client that stops early leaves a shorter body, and the request is still answered.
            // Without a Content-Length, nothing is read beyond what came with the head.
            while (request.body.size() < wanted) {
                const long count = connection.read_some(buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                request.body.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return request;
    }

    Reply reply_for(const RecordedRequest& request) {
        Responder responder;
        {
            std::lock_guard lock(mutex);
            // Recorded before the lookup and before any answer is sent, so paths without a route
            // show up too, and a client that has its reply can already find its request in the
            // log.
            requests.push_back(request);
            const auto found = routes.find(request.path);
            if (found != routes.end()) {
                // Copied so that it can run after the lock is released: a slow responder then
                // holds up no other connection, and it may call the server's own methods.
                responder = found->second;
            }
        }
        if (!responder) {
            Reply missing = Reply::bytes("not found\n", "text/plain");
            missing.status = 404;
            return missing;
        }
        // Workers may call the same responder at the same time, so any state it shares needs its
        // own protection.
        return responder(request);
    }

    void answer(Connection& connection, const RecordedRequest& request) {
        Reply reply = reply_for(request);
        std::int64_t size = static_cast<std::int64_t>(reply.body.size());
        std::ifstream file;
        if (!reply.file.empty()) {
            file.open(reply.file, std::ios::binary);
            // A file that cannot be opened counts as empty.
            size = file ? static_cast<std::int64_t>(std::filesystem::file_size(reply.file)) : 0;
        }
        int status = reply.status;
        std::int64_t begin = 0;
        std::int64_t end = size;
        auto headers = reply.headers;
        const auto range = request.header("range");
        // With another status, or with honour_range off, the Range header is ignored and the full
        // body goes out.
        if (status == 200 && reply.honour_range && range) {
            if (const auto parsed = parse_range(*range)) {
                // With 1000 bytes, "bytes=1000-" starts just past the end, as when a client
                // resumes a finished download, and gets 416 without a body.
                if (parsed->first >= size) {
                    status = 416;
                    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                    begin = end = 0;
                } else {
                    status = 206;
                    begin = parsed->first;
                    if (parsed->second >= 0) {
                        // The requested last byte is included while end is not. With 1000 bytes,
                        // "bytes=200-299" gives begin 200 and end 300, and the header reads "bytes
                        // 200-299/1000". A last byte past the end is cut to the size.
                        end = std::min(size, parsed->second + 1);
                    }
                    headers.emplace_back("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                                              std::to_string(end - 1) + "/" +
                                                              std::to_string(size));
                }
            }
        }
        if (request.method == "HEAD") {
            end = begin;
        }

        std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                           (reply.reason.empty() ? standard_reason(status) : reply.reason) + "\r\n";
        for (const auto& [name, value] : headers) {
            head += name + ": " + value + "\r\n";
        }
        // A reply may set a length of its own, even one that does not match the body, or leave it
        // out so that the client has only the close to go by.
        if (reply.send_content_length && !has_header(headers, "content-length")) {
            head += "Content-Length: " + std::to_string(end - begin) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (reply.header_delay.count() > 0 && !pause_for(reply.header_delay)) {
            return;
        }
        if (!connection.write_all(head)) {
            return;
        }

        auto stalls = reply.stalls;
        // Sorted so that one index can walk the stalls in step with the bytes sent, whatever order
        // the test listed them in.
        std::sort(stalls.begin(), stalls.end(),
                  [](const Stall& a, const Stall& b) { return a.after_bytes < b.after_bytes; });
        std::size_t next_stall = 0;
        // Counts body bytes sent in this reply, not offsets in the file: in a ranged reply, stalls
        // and close_after are measured from the start of the range.
        std::int64_t sent = 0;
        const std::int64_t total = end - begin;
        std::string chunk;
        const auto started = std::chrono::steady_clock::now();
        if (file.is_open()) {
            file.seekg(begin);
        }
        while (!stopping) {
            // Stalls at the same position run one after another, and a stall at the point of a
            // drop runs before the drop.
            while (next_stall < stalls.size() && stalls[next_stall].after_bytes <= sent) {
                if (!pause_for(stalls[next_stall].duration, stalls[next_stall].release)) {
                    return;
                }
                ++next_stall;
            }
            if (reply.close_after && sent >= *reply.close_after) {
                return;  // the connection drops mid-body
            }
            // Tested after the stalls, so a stall placed at the full length holds the connection
            // open once the last byte is out.
            if (sent >= total) {
                return;
            }
            std::int64_t count = std::min<std::int64_t>(kChunk, total - sent);
            if (next_stall < stalls.size()) {
                // Shortened to end exactly at the next stall: with one at 100000, the first piece
                // is 100000 bytes rather than 262144. The stalls already passed are behind the
                // index, so the count stays above zero.
                count = std::min(count, stalls[next_stall].after_bytes - sent);
            }
            if (reply.close_after) {
                count = std::min(count, *reply.close_after - sent);
            }
            if (reply.bytes_per_second > 0) {
                // About a twentieth of a second's worth: at 1000000 bytes per second, pieces of
                // 50000. The minimum of 1 keeps a rate below 20 from giving empty pieces that
                // would never finish.
                count = std::min<std::int64_t>(
                    count, std::max<std::int64_t>(1, reply.bytes_per_second / 20));
                // Reckoned from the start of the body, so small delays do not add up: after 250000
                // bytes at 1000000 per second, the next piece is due at 250 ms. After a stall the
                // pieces follow without pauses until the schedule is met again.
                const auto due = started + std::chrono::nanoseconds(sent * 1'000'000'000LL /
                                                                    reply.bytes_per_second);
                if (!pause_for(due - std::chrono::steady_clock::now())) {
                    return;
                }
            }
            chunk.resize(static_cast<std::size_t>(count));
            if (file.is_open()) {
                file.read(chunk.data(), count);
                // A file that shrank since its size was taken ends the reply early.
                if (file.gcount() != count) {
                    return;
                }
            } else {
                std::memcpy(chunk.data(), reply.body.data() + begin + sent,
                            static_cast<std::size_t>(count));
            }
            if (!connection.write_all(chunk)) {
                return;
            }
            sent += count;
        }
    }
};

LoopbackServer::LoopbackServer(std::optional<TestCertificate> certificate)
    : impl_(std::make_unique<Impl>()) {
    // A client that hangs up mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a certificate the context stays null, which is what selects plain HTTP elsewhere.
    if (certificate) {
        impl_->tls = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(certificate->certificate_pem.data(),
                                        static_cast<int>(certificate->certificate_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        BIO_free(cert_bio);
        BIO* key_bio = BIO_new_mem_buf(certificate->private_key_pem.data(),
                                       static_cast<int>(certificate->private_key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        BIO_free(key_bio);
        const bool ok = impl_->tls != nullptr && cert != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(impl_->tls, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(impl_->tls, key) == 1;
        // The context holds its own references, so these can be released whether or not loading
        // worked.
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) {
            throw std::runtime_error("loopback server: unusable certificate");
        }
        if (!certificate->chain_pem.empty()) {
            BIO* chain = BIO_new_mem_buf(certificate->chain_pem.data(),
                                         static_cast<int>(certificate->chain_pem.size()));
            while (X509* extra = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
                // The add0 call hands the certificate over to the context, so it is not freed
                // here.
                SSL_CTX_add0_chain_cert(impl_->tls, extra);
            }
            BIO_free(chain);
            // The loop ends with a failed read at the end of the text, which leaves an error in
            // OpenSSL's queue.
            ERR_clear_error();
        }
    }
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel picks a free port, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl_->listen_fd < 0 ||
        ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("loopback server: cannot listen");
    }
    impl_->port = ntohs(address.sin_port);
    // Started last, because the thread uses the socket and the TLS context without a lock.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (!impl_ || impl_->stopping.exchange(true)) {
        return;
    }
    if (impl_->acceptor.joinable()) {
        // Joined first: after this no new connection or worker can appear.
        impl_->acceptor.join();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // Shutting down wakes a worker blocked on its client; closing the socket is left to that
        // worker.
        for (int fd : impl_->open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Taken out so that they are joined without the lock, which each worker needs to remove
        // its socket; joining while holding it would deadlock.
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ::close(impl_->listen_fd);
    if (impl_->tls != nullptr) {
        SSL_CTX_free(impl_->tls);
        impl_->tls = nullptr;
    }
}

std::uint16_t LoopbackServer::port() const {
    return impl_->port;
}

std::string LoopbackServer::url(std::string_view path, std::string_view host) const {
    return std::string(impl_->tls != nullptr ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(impl_->port) + std::string(path);
}

void LoopbackServer::serve(const std::string& path, Reply reply) {
    // Each request gets its own copy of the reply.
    serve(path, Responder([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void LoopbackServer::serve(const std::string& path, Responder responder) {
    std::lock_guard lock(impl_->mutex);
    // Serving a path again replaces its responder; replies already under way are not affected.
    impl_->routes[path] = std::move(responder);
}

void LoopbackServer::serve_sequence(const std::string& path, std::vector<Reply> replies) {
    if (replies.empty()) {
        throw std::invalid_argument("serve_sequence needs at least one reply");
    }
    // Responders are copied for each request, so the list and the counter live behind shared
    // pointers; a counter inside the copy would start from zero each time.
    auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    serve(path, Responder([shared, next](const RecordedRequest&) {
              const std::size_t index = next->fetch_add(1);
              // With three replies, the first three requests get them in turn and the fourth gets
              // the third again.
              return (*shared)[std::min(index, shared->size() - 1)];
          }));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> LoopbackServer::requests_for(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& request : impl_->requests) {
        // Compared without the query, so "/a" also finds requests for "/a?x=1".
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

void LoopbackServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    // Routes stay, and so does the position a sequence has reached.
    impl_->requests.clear();
}

}  // namespace clipwise::test_support
