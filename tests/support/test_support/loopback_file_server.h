#pragma once

// A small plain-HTTP server on 127.0.0.1 that serves fixed bodies by path, optionally slowly,
// and records the requests it saw. Unknown paths answer 404. One request per connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace clipwise::test_support {

struct ServedFile {
    std::string body;
    std::string content_type = "application/octet-stream";
    int status = 200;
    // Throttle: send `chunk_bytes` every `chunk_interval` (0 bytes: the whole body at once).
    std::size_t chunk_bytes = 0;
    std::chrono::milliseconds chunk_interval{0};
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

class LoopbackFileServer {
public:
    LoopbackFileServer();
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    void serve(const std::string& path, ServedFile file);
    // "http://127.0.0.1:<port>" + path
    std::string url(std::string_view path) const;
    std::vector<SeenRequest> requests() const;

    // A loopback port on which nothing listens (just released by the system).
    static std::uint16_t unused_port();

private:
    void accept_loop();
    void answer(int connection);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, ServedFile> files_;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace clipwise::test_support
