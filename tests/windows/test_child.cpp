// A small console program for the Windows runner tests. The first argument names what it does:
//
//   exit N           ends with exit status N
//   args ...         prints each further argument as [argument], in UTF-8
//   env NAME ...     prints NAME=value (or NAME unset) for each name, one a line
//   cat              copies standard input to standard output
//   pwd              prints the working folder
//   console          prints "window" when it has a console window, else "none"
//   lines            prints lines ended by LF, CR LF and CR
//   flood OUT ERR    writes OUT bytes "o" to standard output and ERR bytes "e" to standard
//                    error at the same time
//   sleep            prints "started", then waits for ever
//   spawn            starts a copy of itself that sleeps, prints the copy's process id and
//                    waits for ever; `spawn-exit` prints it and ends at once, the copy still
//                    holding the output
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

namespace {

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    }
    return result;
}

void write_all(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void repeat(std::FILE* stream, char c, long count) {
    const std::string block(64 * 1024, c);
    for (long left = count; left > 0; left -= static_cast<long>(block.size())) {
        std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<long>(left, 65536)), stream);
    }
    std::fflush(stream);
}

[[noreturn]] void wait_for_ever() {
    for (;;) {
        Sleep(INFINITE);
    }
}

// Starts this program again with "sleep", inheriting the standard streams.
DWORD spawn_sleeper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        std::exit(90);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    if (argc < 2) {
        return 64;
    }
    const std::wstring mode = argv[1];
    if (mode == L"exit" && argc == 3) {
        return std::wcstol(argv[2], nullptr, 10);
    }
    if (mode == L"args") {
        std::string text;
        for (int i = 2; i < argc; ++i) {
            text += "[" + utf8(argv[i]) + "]";
        }
        write_all(stdout, text);
        return 0;
    }
    if (mode == L"env") {
        std::string text;
        for (int i = 2; i < argc; ++i) {
            const wchar_t* value = _wgetenv(argv[i]);
            text += utf8(argv[i]) + (value ? "=" + utf8(value) : std::string(" unset")) + "\n";
        }
        write_all(stdout, text);
        return 0;
    }
    if (mode == L"cat") {
        char buffer[65536];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            std::fwrite(buffer, 1, count, stdout);
        }
        std::fflush(stdout);
        return 0;
    }
    if (mode == L"pwd") {
        wchar_t folder[MAX_PATH * 4];
        GetCurrentDirectoryW(MAX_PATH * 4, folder);
        write_all(stdout, utf8(folder));
        return 0;
    }
    if (mode == L"console") {
        write_all(stdout, GetConsoleWindow() != nullptr ? "window" : "none");
        return 0;
    }
    if (mode == L"lines") {
        write_all(stdout, "one\ntwo\r\nthree\rfour\n");
        return 0;
    }
    if (mode == L"flood" && argc == 4) {
        const long out = std::wcstol(argv[2], nullptr, 10);
        const long err = std::wcstol(argv[3], nullptr, 10);
        std::thread errors([err] { repeat(stderr, 'e', err); });
        repeat(stdout, 'o', out);
        errors.join();
        return 0;
    }
    if (mode == L"sleep") {
        write_all(stdout, "started\n");
        wait_for_ever();
    }
    if (mode == L"spawn" || mode == L"spawn-exit") {
        write_all(stdout, std::to_string(spawn_sleeper()) + "\n");
        if (mode == L"spawn-exit") {
            return 0;
        }
        wait_for_ever();
    }
    return 64;
}
