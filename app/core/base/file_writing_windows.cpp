/*
 * Carries out the file writes with Win32 calls, turning the system's last error into text at the
 * step that failed. A new file passes through creation, writing, flushing and closing, and only
 * then can replace_file move it over its target. Entries that are not regular files are written in
 * place instead, with the same write loop and checked close.
 */
#include "core/base/file_writing.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace clipwise::file_writing {

namespace {

std::string reason(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

Failure write_all(HANDLE handle, std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls, the last for 0.5 GiB.
        const auto piece =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + offset, piece, &written, nullptr)) {
            return reason(GetLastError());
        }
        // Success with nothing written would leave the offset unchanged and the loop running
        // forever, so it counts as a failure.
        if (written == 0) {
            return reason(ERROR_WRITE_FAULT);
        }
        offset += written;
    }
    return std::nullopt;
}

Failure close_checked(HANDLE handle) {
    if (!CloseHandle(handle)) {
        return reason(GetLastError());
    }
    return std::nullopt;
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
    // Opened without access rights, which works for folders (with backup semantics) and for
    // devices such as NUL or CON, whose attributes the system does not report.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return EntryKind::Missing;
    }
    EntryKind kind = EntryKind::Other;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool folder = GetFileInformationByHandle(handle, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        kind = folder ? EntryKind::Folder : EntryKind::RegularFile;
    }
    CloseHandle(handle);
    return kind;
}

Failure write_new_file(const std::filesystem::path& path, std::string_view bytes,
                       const std::filesystem::path&) {
    // A new file inherits the folder's access rules, as the replaced one did.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Returns before the cleanup below: CREATE_NEW also fails when the path already exists, and
    // that file is not this call's to delete.
    if (handle == INVALID_HANDLE_VALUE) {
        return reason(GetLastError());
    }
    Failure failure = write_all(handle, bytes);
    if (!failure && !FlushFileBuffers(handle)) {
        failure = reason(GetLastError());
    }
    // Closed after a failure too, and before the delete: the handle shares no access, so
    // DeleteFileW would fail while it is open.
    const Failure closed = close_checked(handle);
    // The earliest failure is the one reported; a close error counts only when writing and
    // flushing succeeded.
    if (!failure) {
        failure = closed;
    }
    if (failure) {
        DeleteFileW(path.c_str());
    }
    return failure;
}

Failure write_into_existing(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return reason(GetLastError());
    }
    // Consoles and pipes have nothing to flush; only the writes count.
    const Failure failure = write_all(handle, bytes);
    const Failure closed = close_checked(handle);
    return failure ? failure : closed;
}

Failure replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Copying is not allowed by these flags, so a move to another volume fails instead of becoming
    // a copy that could stop halfway. Write-through makes the call return only once the move has
    // reached the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return reason(GetLastError());
    }
    return std::nullopt;
}

bool writable(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only a read-only attribute that was actually read gives false; access rules are not
    // consulted here.
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

}  // namespace clipwise::file_writing
