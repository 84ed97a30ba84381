#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <optional>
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

// The size of the regular file inside `folder` that process `pid` holds open (the file it
// writes, named or not), or nullopt while it holds none.
std::optional<std::uintmax_t> file_being_written(pid_t pid, const std::filesystem::path& folder) {
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, ec)) {
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (link_error || target.parent_path() != folder) {
            continue;
        }
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return static_cast<std::uintmax_t>(info.st_size);
        }
    }
    return std::nullopt;
}

// A writer killed in the middle of a large write must leave the previous file intact. Each
// writer is killed once the file it writes in the target's folder has reached a share of the
// payload, sweeping the moment across the write.
TEST(AtomicFile, KilledWriterLeavesOldFileIntact) {
    test_support::TempDir dir;
    const auto target = dir.path() / "data.bin";
    write_file_atomic(target, "old content");
    constexpr std::uintmax_t kPayload = 256u * 1024 * 1024;

    int killed_while_writing = 0;
    for (const double share : {0.0, 0.2, 0.4, 0.6, 0.8}) {
        SCOPED_TRACE("share " + std::to_string(share));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string payload(kPayload, 'x');
            write_file_atomic(target, payload);
            ::_exit(0);
        }
        const auto wanted = static_cast<std::uintmax_t>(share * static_cast<double>(kPayload));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        bool caught_writing = false;
        for (;;) {
            const auto written = file_being_written(child, dir.path());
            if (written && *written >= wanted) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                caught_writing = true;
                break;
            }
            if (::waitpid(child, &status, WNOHANG) == child) {
                break;  // it finished first
            }
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the writer wrote nothing";
        }

        // The kill came before the rename (old) or after it (complete new file).
        const auto content = json::read_text_file(target);
        ASSERT_TRUE(content.has_value());
        EXPECT_TRUE(*content == "old content" || content->size() == kPayload)
            << "size " << content->size();
        if (caught_writing && *content == "old content") {
            ++killed_while_writing;
        }
        // The next writer starts from the old content and a folder without leftovers.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path() != target) {
                std::filesystem::remove(entry.path());
            }
        }
        write_file_atomic(target, "old content");
    }
    EXPECT_GT(killed_while_writing, 0) << "no writer was killed while it wrote";
}

}  // namespace
}  // namespace clipwise
