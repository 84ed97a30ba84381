#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "test_support/full_disk.h"
#include "test_support/temp_dir.h"

namespace clipwise {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    test_support::TempDir dir;
    const auto target = dir.path() / "sub" / "project.json";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second, longer");
    EXPECT_EQ(*json::read_text_file(target), "second, longer");
    EXPECT_EQ(test_support::entries_below(target.parent_path()),
              std::vector<std::string>{"project.json"});
}

TEST(AtomicFile, UnwritableFolderGivesClearErrorAndKeepsOldFile) {
    // A path below a regular file fails for every user, root included.
    test_support::TempDir dir;
    const auto blocker = dir.path() / "file";
    write_file_atomic(blocker, "old");
    try {
        write_file_atomic(blocker / "child.json", "new");
        FAIL() << "writing below a regular file must fail";
    } catch (const FileWriteError& error) {
        EXPECT_NE(std::string(error.what()).find("child.json"), std::string::npos);
    }
    EXPECT_EQ(*json::read_text_file(blocker), "old");
}

// A full disk may refuse the first byte, the last one, or only the flush of a small file that
// sat in a buffer until then. Whatever the size, the write either completes or fails with the
// reason, and the previous file stays as it was, with no temporary file left beside it.
TEST(AtomicFile, FullDiskFailsTheWriteAndKeepsThePreviousFileAtEverySize) {
    constexpr std::size_t kLimit = 4096;
    const std::size_t sizes[] = {0,     1,     kLimit - 1, kLimit, kLimit + 1, kLimit * 3,
                                 16383, 16384, 16385,      65536,  65537,      300000};
    for (const bool existed : {true, false}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + " bytes" + (existed ? " over an old file" : ""));
            test_support::TempDir dir;
            const auto target = dir.path() / "k.srt";
            if (existed) {
                write_file_atomic(target, "old content");
            }
            const std::string content(size, 'x');
            bool failed = false;
            std::string message;
            {
                const test_support::ScopedFileSizeLimit full_disk(kLimit);
                try {
                    write_file_atomic(target, content);
                } catch (const FileWriteError& error) {
                    failed = true;
                    message = error.what();
                }
            }
            if (size <= kLimit) {
                EXPECT_FALSE(failed) << message;
                EXPECT_EQ(json::read_text_file(target), content);
            } else {
                ASSERT_TRUE(failed);
                EXPECT_TRUE(message.starts_with("Could not write k.srt: File too large."))
                    << message;
                EXPECT_EQ(message.find("left as it was") != std::string::npos, existed) << message;
                if (existed) {
                    EXPECT_EQ(json::read_text_file(target), "old content");
                }
            }
            const bool present = existed || size <= kLimit;
            EXPECT_EQ(test_support::entries_below(dir.path()),
                      present ? std::vector<std::string>{"k.srt"} : std::vector<std::string>{});
        }
    }
}

// A settings file kept elsewhere and linked into place stays linked: the file it names gets the
// new content.
TEST(AtomicFile, WritesThroughALinkAndKeepsIt) {
    test_support::TempDir dir;
    const auto real = dir.path() / "elsewhere" / "settings.json";
    write_file_atomic(real, "old");
    const auto link = dir.path() / "settings.json";
    fs::create_symlink(real, link);
    write_file_atomic(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(*json::read_text_file(real), "new");
    EXPECT_EQ(test_support::entries_below(real.parent_path()),
              std::vector<std::string>{"settings.json"});
}

// How many bytes a process has written so far (Linux keeps the count in /proc).
std::uintmax_t bytes_written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        std::uintmax_t value = 0;
        io >> value;
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

// Writers killed while they write, at several points of a large write, leave the previous file
// intact: the kill comes before the rename (old content) or, at the latest point, possibly
// after it (the whole new file), never in between.
TEST(AtomicFile, KilledWriterLeavesOldFileIntact) {
    test_support::TempDir dir;
    const auto target = dir.path() / "data.bin";
    write_file_atomic(target, "old content");
    constexpr std::uintmax_t kSize = 512u * 1024 * 1024;

    for (const std::uintmax_t written_before_kill : {std::uintmax_t{1}, kSize / 8, kSize / 2}) {
        SCOPED_TRACE("killed after " + std::to_string(written_before_kill) + " bytes");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string huge(kSize, 'x');
            write_file_atomic(target, huge);
            ::_exit(0);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (bytes_written_by(child) < written_before_kill &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer finished before the kill";
        const auto content = json::read_text_file(target);
        ASSERT_TRUE(content.has_value());
        EXPECT_TRUE(*content == "old content" || content->size() == kSize)
            << "size " << content->size();
        // A killed writer cannot tidy up; its temporary file is all it may leave.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != target) {
                fs::remove(entry.path());
            }
        }
    }
}

}  // namespace
}  // namespace clipwise
