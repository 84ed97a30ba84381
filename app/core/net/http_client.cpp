/*
 * Sends HTTPS GET requests through libcurl and lets the caller pull the body at its own pace. Each
 * hop of a request gets a fresh State with its own connection; get() drives it until the headers
 * are complete, then either loops on to the redirect target or moves that State into the returned
 * HttpResponse. From there on the transfer advances only while the caller reads: read() empties
 * the State's buffer first and drives libcurl again when it has run dry. The callbacks fill the
 * State on the caller's own thread, inside curl_multi_perform.
 */
#include "core/net/http_client.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/base/text.h"
#include "core/net/curl_support.h"

namespace clipwise::net {

namespace {

using Clock = std::chrono::steady_clock;

// Compact the body buffer once this much of it has been consumed.
constexpr std::size_t kCompactAfter = 1024 * 1024;
// libcurl's receive buffer per transfer.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Longest single wait inside libcurl, so that deadlines are checked often enough.
constexpr std::chrono::milliseconds kPollSlice{250};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

// The base class is initialised before the members, so the message is built from `reason` before
// it is moved into `reason_`. An empty reason leaves out the colon, as in "HTTP Error 404".
HttpStatusError::HttpStatusError(int status, std::string reason)
    : NetworkError("HTTP Error " + std::to_string(status) +
                   (reason.empty() ? std::string() : ": " + reason)),
      status_(status),
      reason_(std::move(reason)) {}

std::optional<UrlParts> parse_url(std::string_view url) {
    detail::ensure_curl_ready();
    detail::UrlHandle handle(curl_url());
    // With flags 0 libcurl neither guesses nor defaults a scheme, so "example.com/x" is refused
    // here.
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    auto host = url_part(handle.get(), CURLUPART_HOST);
    auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto full = url_part(handle.get(), CURLUPART_URL);
    if (!scheme || !host || host->empty() || !full) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.url = *full;
    parts.scheme = text::to_lower(*scheme);
    parts.host = *host;
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    parts.port = port ? std::atoi(port->c_str()) : 0;
    return parts;
}

// Setting a second URL on a handle that already holds one makes libcurl resolve it against the
// first, so the base must be set before the reference. With a base path of /x/y, the reference "z"
// gives /x/z and "/z" gives /z; an absolute reference replaces the base.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    detail::ensure_curl_ready();
    detail::UrlHandle handle(curl_url());
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return url_part(handle.get(), CURLUPART_URL);
}

// One request on its own connection, driven through the multi interface so that the caller's
// thread decides how long to wait for each next byte.
struct HttpResponse::State {
    std::shared_ptr<const TlsContext> trust;
    detail::TlsBinding binding;
    detail::MultiHandle multi;
    detail::EasyHandle easy;
    detail::HeaderList header_list;
    bool attached = false;
    std::string url;
    std::string host;
    std::chrono::milliseconds read_timeout{30000};
    std::chrono::milliseconds connect_timeout{30000};
    char error_buffer[CURL_ERROR_SIZE] = {};

    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headers_complete = false;
    std::size_t header_bytes = 0;

    std::string body;
    // Bytes of `body` before this offset have already been handed out; it never exceeds
    // body.size(), which unread() relies on to avoid wrapping below zero.
    std::size_t body_pos = 0;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::string multi_failure;

    // Runs before the members are destroyed, so the easy handle leaves the multi handle while both
    // still exist.
    ~State() { detach(); }

    void detach() {
        if (attached) {
            curl_multi_remove_handle(multi.get(), easy.get());
            attached = false;
        }
    }

    std::size_t unread() const { return body.size() - body_pos; }

    // Consumed bytes are erased only once the buffer is drained or 1 MiB has been handed out, so
    // small reads do not shift the remainder each time. With 1,500,000 bytes buffered and
    // 1,048,576 consumed, the erase leaves 451,424 and the offset returns to 0.
    std::size_t take(char* out, std::size_t capacity) {
        const std::size_t count = std::min(capacity, unread());
        if (count > 0) {
            std::memcpy(out, body.data() + body_pos, count);
            body_pos += count;
        }
        if (body_pos == body.size()) {
            body.clear();
            body_pos = 0;
        } else if (body_pos >= kCompactAfter) {
            body.erase(0, body_pos);
            body_pos = 0;
        }
        return count;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        const std::size_t length = size * count;
        self->header_bytes += length;
        const std::string trimmed = text::trim(std::string_view(data, length));
        const std::string_view line = trimmed;
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line: an interim (1xx) answer or the final one.
            self->headers.clear();
            self->headers_complete = false;
            self->reason.clear();
            // "HTTP/1.1 206 Partial Content" gives status 206 and reason "Partial Content".
            // Without a second space, as in "HTTP/1.1 200", the whole rest is the number and the
            // reason stays empty.
            const auto first_space = line.find(' ');
            self->status = 0;
            if (first_space != std::string_view::npos) {
                std::string_view rest = line.substr(first_space + 1);
                const auto second_space = rest.find(' ');
                self->status = std::atoi(std::string(rest.substr(0, second_space)).c_str());
                if (second_space != std::string_view::npos) {
                    self->reason = text::trim(rest.substr(second_space + 1));
                }
            }
        } else if (line.empty()) {
            if (self->status >= 200) {
                self->headers_complete = true;
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon splits, so a value may contain colons itself. Names are stored
            // in lower case because header() and the redirect lookup compare them exactly;
            // repeated headers stay as separate entries, and both lookups take the last.
            self->headers.emplace_back(text::to_lower(text::trim(line.substr(0, colon))),
                                       text::trim(line.substr(colon + 1)));
        }
        return length;
    }

    // Memory stays flat without pausing the transfer: libcurl only reads from the socket while
    // it is driven, and it is driven only when the reader finds the buffer empty, so the buffer
    // never holds more than one round of reading (about one socket buffer).
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<State*>(user)->body.append(data, size * count);
        return size * count;
    }

    void collect_finished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
            }
        }
    }

    // Lets libcurl work once, then waits at most until `deadline` (and one poll slice) for
    // activity.
    void step(Clock::time_point deadline) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK) {
            // Ends the transfer for the loops around it: they test `done`, and the failing
            // `result` keeps the end from passing for a complete body.
            done = true;
            result = CURLE_FAILED_INIT;
            multi_failure = curl_multi_strerror(code);
            return;
        }
        collect_finished();
        if (done) {
            return;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return;
        }
        const auto wait = std::min<Clock::duration>(deadline - now, kPollSlice);
        // Rounding up turns a remainder of 0.4 ms into 1 ms; rounding down to 0 would make the
        // caller spin without waiting until the deadline.
        curl_multi_poll(
            multi.get(), nullptr, 0,
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()), nullptr);
    }

    // Runs the transfer until `ready()` holds or it ends (true), or `deadline` passes (false).
    bool run_until(const std::function<bool()>& ready, Clock::time_point deadline) {
        for (;;) {
            // Checked ahead of the deadline, so bytes that came in during the last step still
            // count even if time has run out. True can also mean that the transfer ended, so the
            // caller has to look at `done` and the buffer again.
            if (ready() || done) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            step(deadline);
        }
    }

    [[noreturn]] void fail() const {
        if (!multi_failure.empty()) {
            throw NetworkError("request to " + host + " failed: " + multi_failure);
        }
        detail::throw_transfer_failure(easy.get(), result, error_buffer, host);
    }

    [[noreturn]] void read_timed_out() const {
        throw TimeoutError("read from " + host + " timed out after " + seconds_text(read_timeout));
    }

    // Waits for the final answer's headers. Connecting (TCP and TLS) is bounded by libcurl's
    // connect time-out; once the request is on its way, the read time-out applies to every
    // further wait for bytes.
    void wait_for_headers() {
        const auto started = Clock::now();
        // Caps the whole wait, however often progress extends the read deadline. With the 30 s
        // defaults and a connection ready at 2 s, the deadline is about 32 s; a header line at 20
        // s moves it to 50 s, and one at 45 s would make it 75 s, but the cap holds it at 60 s.
        const auto hard_deadline = started + connect_timeout + read_timeout;
        std::optional<Clock::time_point> deadline;
        std::size_t seen_header_bytes = 0;
        for (;;) {
            // Complete headers win over a transfer that has already ended, even in failure: the
            // status is still delivered, and read() reports the failure.
            if (headers_complete) {
                return;
            }
            if (done) {
                if (result != CURLE_OK || !multi_failure.empty()) {
                    fail();
                }
                return;  // ended without a final status line; the caller sees status 0
            }
            const auto now = Clock::now();
            if (!deadline) {
                // The pre-transfer time stays 0 until connecting and the TLS handshake are over,
                // so the read deadline does not start before that.
                curl_off_t pretransfer = 0;
                curl_easy_getinfo(easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                if (pretransfer > 0) {
                    deadline = now + read_timeout;
                }
            } else if (header_bytes != seen_header_bytes) {
                seen_header_bytes = header_bytes;
                deadline = now + read_timeout;
            }
            const auto limit = deadline ? std::min(*deadline, hard_deadline) : hard_deadline;
            if (now >= limit) {
                read_timed_out();
            }
            step(limit);
        }
    }
};

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
    return state_ ? state_->status : 0;
}

const std::string& HttpResponse::reason() const {
    // Gives the reference something to refer to when there is no State. Otherwise it points into
    // the State and becomes invalid when the response is closed or destroyed.
    static const std::string empty;
    return state_ ? state_->reason : empty;
}

const std::string& HttpResponse::url() const {
    static const std::string empty;
    return state_ ? state_->url : empty;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    if (!state_) {
        return std::nullopt;
    }
    const std::string wanted = text::to_lower(name);
    std::optional<std::string> found;
    for (const auto& [key, value] : state_->headers) {
        if (key == wanted) {
            found = value;
        }
    }
    return found;
}

// The digit check keeps out signs, spaces and lists that std::stoll would accept in part, such as
// "12, 12". A number of twenty nines passes it but overflows, and the exception becomes nullopt.
std::optional<std::int64_t> HttpResponse::content_length() const {
    const auto value = header("content-length");
    if (!value || value->empty() ||
        !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    try {
        return std::stoll(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps going until the buffer is full, the body ends or the time-out passes, so a short count
// does not by itself mean the end. A zero capacity or a closed response also gives 0.
std::size_t HttpResponse::read(char* buffer, std::size_t capacity) {
    if (!state_ || capacity == 0) {
        return 0;
    }
    State& s = *state_;
    std::size_t got = 0;
    auto deadline = Clock::now() + s.read_timeout;
    while (got < capacity) {
        got += s.take(buffer + got, capacity - got);
        if (got == capacity) {
            break;
        }
        if (s.done) {
            if ((s.result != CURLE_OK || !s.multi_failure.empty()) && got == 0) {
                s.fail();
            }
            break;  // a failure after some bytes surfaces at the next read
        }
        if (!s.run_until([&s] { return s.unread() > 0; }, deadline)) {
            if (got > 0) {
                break;
            }
            s.read_timed_out();
        }
        if (s.unread() > 0) {
            // Each arrival restarts the clock, so a slow but steady transfer may make one call
            // last far longer than the read time-out.
            deadline = Clock::now() + s.read_timeout;
        }
    }
    return got;
}

std::string HttpResponse::read_all(std::size_t max_bytes) {
    std::string out;
    std::string block(64 * 1024, '\0');
    for (;;) {
        const std::size_t count = read(block.data(), block.size());
        if (count == 0) {
            return out;
        }
        // Checked before appending, so exactly `max_bytes` is accepted. With a limit of 100,000, a
        // block of 65,536 and one of 34,464 fit, and a single further byte throws.
        if (out.size() + count > max_bytes) {
            throw RequestError("The answer from " + (state_ ? state_->host : std::string()) +
                               " is larger than " + std::to_string(max_bytes) + " bytes.");
        }
        out.append(block.data(), count);
    }
}

void HttpResponse::close() {
    state_.reset();
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

HttpResponse HttpClient::get(const std::string& start_url,
                             std::optional<std::int64_t> range_from) const {
    detail::ensure_curl_ready();
    const std::shared_ptr<const TlsContext> trust = options_.trust ? options_.trust : ssl_context();
    std::string url = start_url;
    // `hop` counts the redirects already followed. With max_redirects at 10, hops 0 to 10 may send
    // a request, eleven in all, and a redirect answered at hop 10 throws.
    for (int hop = 0;; ++hop) {
        const auto parts = parse_url(url);
        if (!parts) {
            throw RequestError("The address cannot be requested: " + url);
        }
        if (options_.approve) {
            options_.approve(*parts);
        }
        if (parts->scheme != "https") {
            throw RequestError("Only HTTPS addresses are requested, not " + parts->scheme + ".");
        }

        // libcurl keeps raw pointers to this object for the callbacks and the error buffer, so it
        // lives on the heap: moving the unique_ptr into the response leaves its address unchanged.
        auto state = std::make_unique<HttpResponse::State>();
        state->trust = trust;
        state->binding.trust = trust.get();
        state->binding.host = parts->host;
        state->url = parts->url;
        state->host = parts->host;
        state->read_timeout = options_.read_timeout;
        state->connect_timeout = options_.connect_timeout;
        state->easy.reset(curl_easy_init());
        state->multi.reset(curl_multi_init());
        if (!state->easy || !state->multi) {
            throw NetworkError("The network library could not start a request.");
        }
        CURL* easy = state->easy.get();
        curl_easy_setopt(easy, CURLOPT_URL, parts->url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // One plain HTTP/1.1 stream per request: resumable downloads gain nothing from
        // multiplexing, and pausing a stream is simplest there.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::State::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        // Behind a tunnelling proxy, the proxy's own 200 and its blank line would otherwise reach
        // on_header and mark the headers complete before the server has answered.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!options_.user_agent.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
        }
        curl_slist* list = nullptr;
        auto add_header = [&list](const std::string& line) {
            curl_slist* extended = curl_slist_append(list, line.c_str());
            if (extended == nullptr) {
                throw NetworkError("The network library could not start a request.");
            }
            list = extended;
        };
        try {
            for (const auto& [name, value] : options_.headers) {
                add_header(name + ": " + value);
            }
            if (range_from) {
                // A start of 500 sends "bytes=500-". A server may ignore the range and answer 200
                // with the whole body, and that is accepted here too, so the caller tells the
                // cases apart by status().
                add_header("Range: bytes=" + std::to_string(*range_from) + "-");
            }
        } catch (...) {
            curl_slist_free_all(list);
            throw;
        }
        // From here the State owns the list. libcurl does not copy it, so it has to stay alive as
        // long as the transfer.
        state->header_list.reset(list);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        detail::bind_tls(easy, state->binding);

        if (curl_multi_add_handle(state->multi.get(), easy) != CURLM_OK) {
            throw NetworkError("The network library could not start a request.");
        }
        state->attached = true;
        state->wait_for_headers();

        const int status = state->status;
        if (status == 0) {
            throw ConnectionError("connection to " + parts->host + " ended without an answer");
        }
        if (is_followed_redirect(status)) {
            std::optional<std::string> location;
            for (const auto& [key, value] : state->headers) {
                if (key == "location") {
                    location = value;
                }
            }
            if (!location || location->empty()) {
                throw HttpStatusError(status, state->reason);
            }
            if (hop >= options_.max_redirects) {
                throw RequestError("Too many redirects (more than " +
                                   std::to_string(options_.max_redirects) + ") from " + start_url);
            }
            const auto next = resolve_url(parts->url, *location);
            if (!next) {
                throw RequestError(
                    "The server redirected to an address that cannot be "
                    "requested: " +
                    *location);
            }
            url = *next;
            continue;
        }
        // Below 200 means that the transfer ended after nothing but an interim answer.
        if (status >= 300 || status < 200) {
            throw HttpStatusError(status, state->reason);
        }
        // Body bytes that came in together with the headers are already in the State's buffer and
        // are the first that read() hands out.
        return HttpResponse(std::move(state));
    }
}

}  // namespace clipwise::net
