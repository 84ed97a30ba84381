// Rearranging the process's standard streams at the level of C runtime descriptors, so that
// native libraries writing to them are affected too. On Windows this holds for libraries that
// share the program's (dynamic) C runtime.

#include "core/base/platform.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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
// A file that is gone once closed, in the user's temporary folder: the C runtime's tmpfile()
// makes its file in the root of the current drive, where a user may not write.
std::FILE* temporary_file() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"cwe", 0, name) == 0) {
        return nullptr;
    }
    const HANDLE handle = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}
#else
// Not inherited by children this process starts.
int duplicate(int fd) {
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
std::FILE* open_descriptor(int fd) {
    return ::fdopen(fd, "wb");
}
std::FILE* temporary_file() {
    return std::tmpfile();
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

// What `stream` holds from `offset` on.
std::string read_from(std::FILE* stream, long offset) {
    std::string text;
    if (std::fseek(stream, offset, SEEK_SET) != 0) {
        return text;
    }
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

std::string capture_standard_error(const std::function<void()>& body) {
    flush_standard_streams();
    std::FILE* sink = temporary_file();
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
    auto restore = [&] {
        flush_standard_streams();
        duplicate_onto(saved, descriptor(stderr));
        close_descriptor(saved);
    };
    try {
        body();
    } catch (...) {
        restore();
        std::fclose(sink);
        throw;
    }
    restore();
    std::string text = read_from(sink, 0);
    std::fclose(sink);
    return text;
}

std::shared_ptr<const LibraryErrorOutput> LibraryErrorOutput::around_load(
    const std::function<void()>& load) {
    std::shared_ptr<LibraryErrorOutput> output(new LibraryErrorOutput());
#ifdef _WIN32
    flush_standard_streams();
    std::FILE* file = temporary_file();
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    const auto handle =
        file != nullptr ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))) : nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        SetStdHandle(STD_ERROR_HANDLE, handle) == 0) {
        if (file != nullptr) {
            std::fclose(file);
        }
        load();
        return output;
    }
    try {
        load();
    } catch (...) {
        SetStdHandle(STD_ERROR_HANDLE, saved);
        std::fclose(file);
        throw;
    }
    SetStdHandle(STD_ERROR_HANDLE, saved);
    output->file_ = file;
#else
    load();
#endif
    return output;
}

LibraryErrorOutput::~LibraryErrorOutput() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string LibraryErrorOutput::capture(const std::function<void()>& body) const {
    if (file_ == nullptr) {
        return capture_standard_error(body);
    }
    std::fflush(file_);
    std::fseek(file_, 0, SEEK_END);
    const long start = std::ftell(file_);
    std::string own = capture_standard_error(body);
    // The library writes through a handle of its own; the file's end moved with it.
    return read_from(file_, start < 0 ? 0 : start) + own;
}

}  // namespace clipwise::platform
