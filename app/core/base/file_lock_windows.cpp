#include "core/base/file_lock.h"

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace clipwise::platform {

namespace {

std::string system_message(DWORD code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "System error " + std::to_string(code);
    }
    std::string text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

void FileLock::unlock() {
    if (native_ != kNone) {
        // Closing the handle releases the byte-range lock taken through it.
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = kNone;
    }
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, Mode mode, bool wait,
                                          std::string* error) {
    // Every kind of sharing is allowed, so that the lock file never stands in the way of a
    // folder being emptied or removed; the lock alone decides. Not inheritable: a started
    // child must not hold it on.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            *error = system_message(GetLastError());
        }
        return std::nullopt;
    }
    DWORD flags = 0;
    if (mode == Mode::Exclusive) {
        flags |= LOCKFILE_EXCLUSIVE_LOCK;
    }
    if (!wait) {
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    }
    OVERLAPPED whole_file{};
    if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        const DWORD reason = GetLastError();
        CloseHandle(handle);
        if (reason != ERROR_LOCK_VIOLATION && error != nullptr) {
            *error = system_message(reason);
        }
        return std::nullopt;
    }
    FileLock held;
    held.native_ = reinterpret_cast<std::intptr_t>(handle);
    return held;
}

}  // namespace clipwise::platform
