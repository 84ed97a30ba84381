#pragma once

// Waits for a process the test did not start itself (a grandchild, a child's child) to end, on
// the process's own handle rather than by asking again and again.

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace clipwise::test_support {

// True when the process `pid` has ended, or ends within `limit` (a limit that only catches a
// hang). A process that is already gone cannot be opened and counts as ended.
inline bool process_ends_within(std::int64_t pid, std::chrono::milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

}  // namespace clipwise::test_support
