// The checked file writes on Windows: what lies at a path (devices included), creating a file
// that must be new, writing through a device, and the one-step replace that keeps the previous
// file when Windows refuses it (a reader that does not share deletion), and read-only files.
#include "core/base/file_writing.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/path_text.h"
#include "test_support/temp_dir.h"

namespace clipwise::file_writing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowsFileWriting, TellsFilesFoldersAndDevicesApart) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / paths::from_utf8("Zoë 東京.json");
    std::ofstream(file) << "{}";
    struct Case {
        fs::path path;
        EntryKind kind;
    };
    const Case cases[] = {
        {file, EntryKind::RegularFile},
        {dir.path(), EntryKind::Folder},
        {dir.path() / "missing.json", EntryKind::Missing},
        {L"NUL", EntryKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(paths::to_utf8(c.path));
        EXPECT_EQ(entry_kind(c.path), c.kind);
    }
    EXPECT_EQ(write_into_existing(L"NUL", "discarded"), std::nullopt);
}

TEST(WindowsFileWriting, NewFileMustBeNew) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / paths::from_utf8("settings ü.json.tmp");
    EXPECT_EQ(write_new_file(file, "first"), std::nullopt);
    EXPECT_EQ(read_file(file), "first");
    EXPECT_NE(write_new_file(file, "second"), std::nullopt);
    EXPECT_EQ(read_file(file), "first");
}

TEST(WindowsFileWriting, ReplaceKeepsThePreviousFileWhenWindowsRefuses) {
    test_support::TempDir dir;
    const fs::path target = dir.path() / "project.cvcwproj.json";
    const fs::path fresh = dir.path() / "project.cvcwproj.json.tmp";
    std::ofstream(target, std::ios::binary) << "old";

    ASSERT_EQ(write_new_file(fresh, "new"), std::nullopt);
    {
        // A reader that shares reading and writing but not deletion, as most programs open a
        // file (the C runtime's fopen among them): the target cannot be replaced meanwhile.
        HANDLE reader =
            CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const Failure refused = replace_file(fresh, target);
        CloseHandle(reader);
        ASSERT_NE(refused, std::nullopt);
        EXPECT_FALSE(refused->empty());
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(read_file(fresh), "new");
    }
    EXPECT_EQ(replace_file(fresh, target), std::nullopt);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(fresh));

    // A read-only file is reported as such (the atomic writer refuses it before any rename:
    // Wine, unlike Windows, would let the rename replace it).
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(writable(target));
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(writable(target));
    EXPECT_TRUE(writable(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace clipwise::file_writing
