// Rearranging the process's standard streams at the level of C runtime descriptors, so that
// native libraries writing to them are affected too. On Windows this holds for libraries that
// share the program's (dynamic) C runtime.

#include "core/base/platform.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace clipwise::platform {

namespace {

#ifdef _WIN32
int duplicate(int fd) {
    return _dup(fd);
}
int duplicate_onto(int from, int to) {
    return _dup2(from, to);
}
void close_descriptor(int fd) {
    _close(fd);
}
int descriptor(std::FILE* stream) {
    return _fileno(stream);
}
std::FILE* open_descriptor(int fd) {
    return _fdopen(fd, "wb");
}
#else
// Not inherited by children this process starts.
int duplicate(int fd) {
    // Starting at 3 keeps the copy off the standard descriptors, even when one of them is free.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
int duplicate_onto(int from, int to) {
    return ::dup2(from, to);
}
void close_descriptor(int fd) {
    ::close(fd);
}
int descriptor(std::FILE* stream) {
    return ::fileno(stream);
}
// On success the stream owns the descriptor and fclose closes it; on failure it still belongs to
// the caller.
std::FILE* open_descriptor(int fd) {
    return ::fdopen(fd, "wb");
}
#endif

// Text still buffered would otherwise come out wherever the descriptor points later, so this runs
// before every switch.
void flush_standard_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// The redirected descriptor shares its file position with this stream, which therefore stands at
// the end of the text until it is rewound.
std::string read_all(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

}  // namespace

std::FILE* detach_standard_output() {
    flush_standard_streams();
    // The copy has to come first, because redirecting stdout closes its original descriptor.
    const int channel = duplicate(descriptor(stdout));
    if (channel < 0) {
        return nullptr;
    }
    if (duplicate_onto(descriptor(stderr), descriptor(stdout)) < 0) {
        close_descriptor(channel);
        return nullptr;
    }
    std::FILE* stream = open_descriptor(channel);
    if (stream == nullptr) {
        close_descriptor(channel);
    }
    return stream;
}

// Redirects the descriptor of the whole process, so what other threads write to standard error
// meanwhile is captured too. Without a temporary file or a redirection, the body still runs once,
// uncaptured, and the result is empty.
std::string capture_standard_error(const std::function<void()>& body) {
    flush_standard_streams();
    std::FILE* sink = std::tmpfile();
    const int saved = sink != nullptr ? duplicate(descriptor(stderr)) : -1;
    if (saved < 0 || duplicate_onto(descriptor(sink), descriptor(stderr)) < 0) {
        if (saved >= 0) {
            close_descriptor(saved);
        }
        if (sink != nullptr) {
            std::fclose(sink);
        }
        body();
        return {};
    }
    // Flushes while stderr still points at the sink, so that buffered text ends up in the capture.
    auto restore = [&] {
        flush_standard_streams();
        duplicate_onto(saved, descriptor(stderr));
        close_descriptor(saved);
    };
    try {
        body();
    } catch (...) {
        // Standard error is back in place before the exception travels on; the captured text is
        // dropped.
        restore();
        std::fclose(sink);
        throw;
    }
    restore();
    std::string text = read_all(sink);
    std::fclose(sink);
    return text;
}

}  // namespace clipwise::platform
