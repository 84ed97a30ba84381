#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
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

// A writer killed in the middle of a large write must leave the previous file intact.
TEST(AtomicFile, KilledWriterLeavesOldFileIntact) {
    test_support::TempDir dir;
    const auto target = dir.path() / "data.bin";
    write_file_atomic(target, "old content");

    for (int delay_ms : {1, 20, 60}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string huge(512 * 1024 * 1024, 'x');
            write_file_atomic(target, huge);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto content = json::read_text_file(target);
        ASSERT_TRUE(content.has_value());
        // Either the kill came before the rename (old) or after it (complete new file).
        EXPECT_TRUE(*content == "old content" || content->size() == 512u * 1024 * 1024)
            << "size " << content->size();
    }
}

}  // namespace
}  // namespace clipwise
