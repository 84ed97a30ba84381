#include "test_support/loopback_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace clipwise::test_support {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t bound_port(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int bind_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback_address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // With MSG_NOSIGNAL a client that hung up gives an error here instead of a SIGPIPE that
        // would end the test program.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        // send may take only part of the data, so the rest goes round again.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string reason_for(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

std::string lower(std::string text) {
    // The unsigned parameter matters: tolower is undefined for a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LoopbackFileServer::LoopbackFileServer() {
    // Port 0 lets the kernel pick a free port, which bound_port then reads back.
    listener_ = bind_loopback(0);
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = bound_port(listener_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackFileServer::~LoopbackFileServer() {
    stopping_ = true;
    // The accept thread is the only one that adds to connections_, so once it has ended the list
    // can be walked without a lock.
    acceptor_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
    ::close(listener_);
}

void LoopbackFileServer::serve(const std::string& path, ServedFile file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

std::string LoopbackFileServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> LoopbackFileServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The port was free a moment ago and nothing listens on it now, so a connection to it should be
// refused unless another process takes it first.
std::uint16_t LoopbackFileServer::unused_port() {
    const int fd = bind_loopback(0);
    const std::uint16_t port = bound_port(fd);
    ::close(fd);
    return port;
}

void LoopbackFileServer::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The wait is cut to 50 ms so that the stop flag is noticed soon even when no client
        // comes.
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        // Close-on-exec keeps a program started by the test from inheriting the socket, which
        // would hold the connection open after the close below.
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            connections_.emplace_back([this, connection] {
                answer(connection);
                ::close(connection);
            });
        }
    }
}

void LoopbackFileServer::answer(int connection) {
    // The request head, read with a deadline so that a silent client cannot hold the test.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        pollfd ready{connection, POLLIN, 0};
        // The five seconds start anew for each read.
        if (stopping_ || ::poll(&ready, 1, 5000) <= 0) {
            return;
        }
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(count));
    }

    SeenRequest request;
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    std::string target;
    first >> request.method >> target;
    // The query is dropped, so "/a?x=1" finds the file served as "/a"; the log also holds the
    // short form.
    request.path = target.substr(0, target.find('?'));
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const auto value = line.find_first_not_of(' ', colon + 1);
            // Names are stored in lower case, and a repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] =
                value == std::string::npos ? "" : line.substr(value);
        }
    }

    // This 404 is the answer unless the lookup below replaces it.
    ServedFile file{.body = "not found", .content_type = "text/plain", .status = 404};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (const auto found = files_.find(request.path); found != files_.end()) {
            // A copy, so that serve() may replace the entry while this reply is still being sent.
            file = found->second;
        }
    }

    const std::string response_head =
        "HTTP/1.1 " + std::to_string(file.status) + " " + reason_for(file.status) +
        "\r\nContent-Type: " + file.content_type +
        "\r\nContent-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    // HEAD gets the full Content-Length but no body.
    if (!send_all(connection, response_head) || request.method == "HEAD") {
        return;
    }
    std::string_view body = file.body;
    // Zero means one piece. A body of 10 bytes in chunks of 4 goes out as 4, 4 and 2, with the
    // interval after the first two.
    const std::size_t chunk = file.chunk_bytes == 0 ? body.size() : file.chunk_bytes;
    while (!body.empty() && !stopping_) {
        const std::size_t take = std::min(chunk, body.size());
        if (!send_all(connection, body.substr(0, take))) {
            return;
        }
        body.remove_prefix(take);
        if (!body.empty() && file.chunk_interval.count() > 0) {
            std::this_thread::sleep_for(file.chunk_interval);
        }
    }
}

}  // namespace clipwise::test_support
