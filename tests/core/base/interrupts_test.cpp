// The real program ended while its ffmpeg child decodes a long recording: by Ctrl+C, SIGTERM,
// a terminal that goes away, and kill -9. However it ends, the child ends with it, nothing it
// started is left running, and its temp folder is left empty (after a kill -9, which leaves no
// chance to tidy up, once the next start has done so). A start beside a running instance
// leaves that instance's files alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/process_table.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace clipwise {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

// Only catches a hang: the machine may be busy with other tests.
constexpr auto kLimit = 120s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ts::adopt_orphans();
        recording_ = work_.path() / "long.wav";
        ts::write_long_silent_wav(recording_);
        user_data_ = work_.path() / "user";
        fs::create_directories(user_data_);
    }

    void TearDown() override {
        // Whatever a failed case left running goes now, so that it does not run on for nobody.
        for (const auto& left : ts::running_children_of(::getpid())) {
            ::kill(static_cast<pid_t>(left.pid), SIGKILL);
        }
        ts::wait_until_no_running_children();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Starts the program with default signal handling, its output in files of the work folder.
    pid_t start(const std::vector<std::string>& arguments) {
        ++runs_;
        std::vector<std::string> texts{CLIPWISE_TEST_PROGRAM};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment{"CLIPWISE_USER_DATA_DIR=" + user_data_.string(),
                                             "QT_QPA_PLATFORM=offscreen"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!text.starts_with("CLIPWISE_USER_DATA_DIR=") &&
                !text.starts_with("QT_QPA_PLATFORM=")) {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        const std::string out = output_path("out").string();
        const std::string err = output_path("err").string();
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // As a shell starts it: every signal at its default, none blocked.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        pid_t pid = -1;
        const int failed =
            ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        EXPECT_EQ(failed, 0);
        return pid;
    }

    fs::path output_path(const std::string& stream) const {
        return work_.path() / (stream + "-" + std::to_string(runs_) + ".txt");
    }
    std::string errors() const { return read_file(output_path("err")); }

    // Waits for `pid`, a child of this process, to end; its wait status. A hang is ended.
    int wait_for_end(pid_t pid) {
        const auto give_up = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return status;
            }
            if (std::chrono::steady_clock::now() >= give_up) {
                ADD_FAILURE() << "process " << pid << " did not end";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // The program's ffmpeg child, once it runs and has begun to write into the temp folder.
    std::int64_t wait_for_ffmpeg(pid_t program) {
        const auto give_up = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < give_up) {
            int status = 0;
            if (::waitpid(program, &status, WNOHANG) == program) {
                ADD_FAILURE() << "the program ended before ffmpeg ran:\n" << errors();
                return 0;
            }
            for (const auto& child : ts::running_children_of(program)) {
                if (child.name == "ffmpeg" && !temp_entries().empty()) {
                    return child.pid;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "ffmpeg never ran:\n" << errors();
        return 0;
    }

    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(user_data_ / "temp", ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    pid_t start_transcription() {
        return start(
            {"transcribe", recording_.string(), "--model", CLIPWISE_TEST_WHISPER_MODEL_DIR});
    }

    ts::TempDir work_;
    fs::path recording_;
    fs::path user_data_;
    int runs_ = 0;
};

struct Ending {
    int signal;
    const char* name;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ProgramEndedBy : public ProgramEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgramEndedBy, LeavesNoChildAndNoTempFile) {
    const int signal = GetParam().signal;
    const pid_t program = start_transcription();
    ASSERT_GT(program, 0);
    const std::int64_t ffmpeg = wait_for_ffmpeg(program);
    ASSERT_GT(ffmpeg, 0);

    ASSERT_EQ(::kill(program, signal), 0);
    const int status = wait_for_end(program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "wait status " << status << "\n"
        << errors();

    if (signal != SIGKILL) {
        // It stopped its work and ended its child before it ended itself: at this moment
        // nothing it started is left, and the partial audio is gone.
        EXPECT_FALSE(ts::process_entry(ffmpeg).has_value());
        EXPECT_EQ(ts::describe(ts::running_children_of(::getpid())), "");
        EXPECT_EQ(temp_entries(), std::vector<std::string>{});
        EXPECT_NE(errors().find("Transcription stopped"), std::string::npos) << errors();
        return;
    }

    // A kill -9 leaves the program no say: the system ends the child with it. The child came to
    // this process when its parent died; it must have been killed, not have run to its end.
    int ffmpeg_status = 0;
    const auto give_up = std::chrono::steady_clock::now() + kLimit;
    while (::waitpid(static_cast<pid_t>(ffmpeg), &ffmpeg_status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(WIFSIGNALED(ffmpeg_status) && WTERMSIG(ffmpeg_status) == SIGKILL)
        << "ffmpeg's wait status " << ffmpeg_status;
    EXPECT_EQ(ts::describe(ts::wait_until_no_running_children()), "");

    // Its partial audio stays until the next start, which finds no other instance running.
    const pid_t next = start({"transcribe", "--help"});
    EXPECT_EQ(wait_for_end(next), 0) << errors();
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndedBy,
                         ::testing::Values(Ending{SIGINT, "Interrupt"},
                                           Ending{SIGTERM, "Terminate"}, Ending{SIGHUP, "HangUp"},
                                           Ending{SIGKILL, "Kill"}),
                         [](const ::testing::TestParamInfo<Ending>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(ProgramEnd, AStartBesideARunningInstanceLeavesItsTempFilesAlone) {
    const pid_t program = start_transcription();
    ASSERT_GT(program, 0);
    ASSERT_GT(wait_for_ffmpeg(program), 0);
    const std::vector<std::string> in_use = temp_entries();

    const pid_t beside = start({"transcribe", "--help"});
    EXPECT_EQ(wait_for_end(beside), 0);
    const std::vector<std::string> after = temp_entries();
    for (const auto& name : in_use) {
        EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
    }

    ASSERT_EQ(::kill(program, SIGINT), 0);
    wait_for_end(program);
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace clipwise
