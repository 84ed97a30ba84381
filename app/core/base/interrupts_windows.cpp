#include "core/base/interrupts.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace clipwise::interrupts {

namespace {

// The status a program ended by Ctrl+C leaves.
constexpr UINT kControlCExit = 0xC000013A;

// Auto-reset: set once per request by the console handler, taken by the watcher thread.
HANDLE g_request = nullptr;

// The system calls this on a thread of its own. Closing the console, logging off and shutting
// down end the process as soon as this returns (or a few seconds later), so for those it waits
// there while the program winds down; the jobs of the children end them with the process.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            detail::record(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
            SetEvent(g_request);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            detail::record(SIGTERM);
            SetEvent(g_request);
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

void watch() {
    WaitForSingleObject(g_request, INFINITE);
    detail::call_handler();
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(GRACE);
    WaitForSingleObject(g_request, static_cast<DWORD>(grace.count()));
    detail::end_now(static_cast<int>(kControlCExit));
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (g_request == nullptr) {
            return;
        }
        try {
            std::thread(watch).detach();
        } catch (const std::system_error&) {
            return;  // without the watcher the default actions stay
        }
        // A program started with Ctrl+C switched off (start /b) keeps it off.
        SetConsoleCtrlHandler(on_console_event, TRUE);
    });
}

void end_as_requested() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ExitProcess(kControlCExit);
}

}  // namespace clipwise::interrupts
