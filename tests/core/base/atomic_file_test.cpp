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

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "test_support/temp_dir.h"

namespace clipwise {
namespace {

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    test_support::TempDir dir;
    const auto target = dir.path() / "sub" / "project.json";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second, longer");
    EXPECT_EQ(*json::read_text_file(target), "second, longer");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(target.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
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
