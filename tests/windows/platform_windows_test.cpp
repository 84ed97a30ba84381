// The Windows platform layer: the executable's path, processes, the environment in UTF-8, file
// states, the processor count under an affinity mask, the NVIDIA driver probe, and the standard
// error of a library with a C runtime of its own.
#include "core/base/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/path_text.h"
#include "core/base/process_runner.h"
#include "process_end.h"
#include "test_support/scoped_variable.h"
#include "test_support/temp_dir.h"

namespace clipwise::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowsPlatform, ExecutablePathNamesThisProgram) {
    const fs::path self = executable_path();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), fs::path(L"windows_unit_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(self));
}

TEST(WindowsPlatform, ProcessAliveTellsRunningFromEndedProcesses) {
    EXPECT_TRUE(process_alive(current_process_id()));
    EXPECT_EQ(current_process_id(), static_cast<std::int64_t>(GetCurrentProcessId()));
    for (const std::int64_t pid : {0LL, -1LL, 0x1'0000'0000LL}) {
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
    process::ProcessOptions options;
    options.program = executable_path().parent_path() / "windows_test_child.exe";
    options.arguments = {"spawn-exit"};
    options.output_drain = 200ms;
    const process::ProcessResult result = process::run_process(options);
    ASSERT_TRUE(result.succeeded()) << result.start_error;
    const std::int64_t ended = std::atoll(result.stdout_text.c_str());
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(test_support::process_ends_within(ended, 60s));
    EXPECT_FALSE(process_alive(ended));
}

TEST(WindowsPlatform, EnvironmentVariablesAreReadAsUtf8) {
    const std::string value = "C:\\Users\\Zoë\\AppData\\Local\\東京 🎬";
    test_support::ScopedVariable set("CLIPWISE_PLATFORM_VALUE", value);
    EXPECT_EQ(environment_variable("CLIPWISE_PLATFORM_VALUE"), value);
    EXPECT_EQ(environment_variable("clipwise_platform_value"), value);  // names ignore case
    test_support::ScopedVariable empty("CLIPWISE_PLATFORM_EMPTY", "");
    EXPECT_EQ(environment_variable("CLIPWISE_PLATFORM_EMPTY"), std::nullopt);
    EXPECT_EQ(environment_variable("CLIPWISE_PLATFORM_NEVER_SET"), std::nullopt);
}

TEST(WindowsPlatform, HomeFolderIsTheUserProfile) {
    test_support::ScopedVariable profile("USERPROFILE", "C:\\Users\\Zoë");
    EXPECT_EQ(home_dir(), fs::path(L"C:\\Users\\Zo\u00EB"));
}

void set_write_time(const fs::path& file, unsigned long long ticks) {
    HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
    CloseHandle(handle);
}

TEST(WindowsPlatform, FileStateFollowsEveryChange) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / paths::from_utf8("état 東京.bin");
    { std::ofstream(file, std::ios::binary) << "12345"; }
    const auto first = file_state(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 5);
    EXPECT_TRUE(first->regular);
    EXPECT_FALSE(first->directory || first->symlink);
    EXPECT_NE(first->identity, 0u);
    // Within a few seconds of now, in nanoseconds since 1970.
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_LT(std::llabs(first->mtime_ns - now_ns), 60'000'000'000LL);
    EXPECT_EQ(file_state(file), first);

    const fs::path other = dir.path() / "other";
    { std::ofstream(other, std::ios::binary) << "12345"; }
    EXPECT_NE(file_state(other)->identity, first->identity);

    // 2021-01-02 03:04:05.1234567 UTC, in the system's 100 ns ticks since 1601.
    set_write_time(file, 132540302451234567ULL);
    const auto touched = file_state(file);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->mtime_ns, 1609556645123456700LL);
    EXPECT_EQ(touched->identity, first->identity);
    EXPECT_NE(touched, first);

    { std::ofstream(file, std::ios::binary | std::ios::app) << "6"; }
    EXPECT_EQ(file_state(file)->size, 6);

    const auto folder = file_state(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->directory);
    EXPECT_FALSE(folder->regular);
    EXPECT_EQ(file_state(dir.path() / "missing"), std::nullopt);
}

TEST(WindowsPlatform, UsableProcessorsFollowTheAffinity) {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    unsigned count = 0;
    DWORD_PTR some = 0;
    for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
        if ((process_mask & bit) == 0) {
            continue;
        }
        some |= bit;
        ++count;
        if (!SetProcessAffinityMask(GetCurrentProcess(), some)) {
            GTEST_SKIP() << "the affinity mask cannot be changed here";
        }
        EXPECT_EQ(usable_processor_count(), count);
    }
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask));
}

TEST(WindowsPlatform, PathsAndQtTextConvertWithoutLoss) {
    for (const std::string name : {"plain.txt", "Jürgen Müller", "Видео", "视频 1", "🎬 clip.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path path = fs::path(L"C:\\Users") / paths::from_utf8(name);
        EXPECT_EQ(to_path(to_qstring(path)), path);
        EXPECT_EQ(to_qstring(path).toStdString(), paths::to_utf8(path));
    }
}

// The probe loads nvcuda.dll from the system folder only: a library of that name beside the
// program, in the working folder or on PATH (the stand-in here, which reports one device) is
// never loaded.
TEST(WindowsPlatform, NvidiaProbeLoadsTheDriverFromTheSystemFolderOnly) {
    const fs::path stand_in = executable_path().parent_path() / "nvcuda.dll";
    ASSERT_TRUE(fs::is_regular_file(stand_in));
    wchar_t system_folder[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
    const fs::path system_library = fs::path(system_folder) / "nvcuda.dll";

    if (fs::exists(system_library)) {
        GTEST_SKIP() << "a real NVIDIA driver is installed here";
    }
    test_support::TempDir dir;
    fs::copy_file(stand_in, dir.path() / "nvcuda.dll");
    const fs::path previous_folder = fs::current_path();
    fs::current_path(dir.path());
    {
        const std::string path = environment_variable("PATH").value_or("");
        test_support::ScopedVariable on_path("PATH", paths::to_utf8(dir.path()) + ";" + path);
        EXPECT_FALSE(nvidia_driver_has_devices());
    }
    fs::current_path(previous_folder);

    // Where the system folder takes writes (a Wine prefix; never a normal user on Windows),
    // the same stand-in placed there is found and counted.
    std::error_code ec;
    fs::copy_file(stand_in, system_library, ec);
    if (ec) {
        GTEST_SKIP() << "the system folder takes no writes here";
    }
    const bool found = nvidia_driver_has_devices();
    fs::remove(system_library);
    EXPECT_TRUE(found);
}

// A library that keeps the standard error handle it started with (as one built with its own C
// runtime does, the sherpa-onnx library among them) is heard only when it started inside
// `around_load`; each capture returns exactly what was written while its body ran.
TEST(WindowsPlatform, LibraryErrorOutputHearsALibraryWithItsOwnStandardError) {
    const fs::path file = executable_path().parent_path() / "own_runtime_library.dll";
    ASSERT_TRUE(fs::is_regular_file(file));
    HMODULE library = nullptr;
    const auto errors =
        LibraryErrorOutput::around_load([&] { library = LoadLibraryW(file.wstring().c_str()); });
    ASSERT_NE(library, nullptr);
    using Say = void (*)(const char*);
    const auto say = reinterpret_cast<Say>(reinterpret_cast<void*>(GetProcAddress(library, "say")));
    ASSERT_NE(say, nullptr);

    // A redirection made after the library started does not reach it.
    EXPECT_EQ(capture_standard_error([&] { say("unheard\n"); }), "");

    EXPECT_EQ(errors->capture([&] { say("first\n"); }), "first\n");
    say("between captures\n");
    EXPECT_EQ(errors->capture([&] {
        say("second ");
        std::fputs("and the program's own\n", stderr);
    }),
              "second and the program's own\n");
    EXPECT_EQ(errors->capture([] {}), "");
    FreeLibrary(library);
}

}  // namespace
}  // namespace clipwise::platform
