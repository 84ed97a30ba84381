#include "core/base/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/json_io.h"
#include "test_support/temp_dir.h"

namespace clipwise::logging {
namespace {

namespace fs = std::filesystem;

TEST(Redaction, RealLogLinesLoseEverySecret) {
    struct Case {
        std::string line;
        std::string expected;
        std::vector<std::string> secrets;  // none of these may survive
    };
    const std::vector<Case> cases = {
        {"Request header Authorization: Bearer eyJhbGciOi.JIUzI1NiJ9-abc_def~xyz+/==",
         "Request header Authorization: <redacted> <redacted>",
         {"eyJhbGciOi", "JIUzI1NiJ9", "abc_def"}},
        {"proxy sent basic   QWxhZGRpbjpvcGVuIHNlc2FtZQ== to host",
         "proxy sent basic <redacted> to host",
         {"QWxhZGRpbjpvcGVu"}},
        {"Bearer short", "Bearer short", {}},
        {"login password=hunter2;retrying in 5 s",
         "login password=<redacted>;retrying in 5 s",
         {"hunter2"}},
        {"config api_key: sk-live-123456, region eu",
         "config api_key: <redacted>, region eu",
         {"sk-live-123456"}},
        {"ApiKey=abc API-KEY = def api key:ghi",
         "ApiKey=<redacted> API-KEY = <redacted> api key:<redacted>",
         {"abc", "def", "ghi"}},
        {"client_secret=s3cr3t access-token:tok1 refresh_token = tok2",
         "client_secret=<redacted> access-token:<redacted> refresh_token = <redacted>",
         {"s3cr3t", "tok1", "tok2"}},
        {"passwords are fine, mypassword=1 stays", "passwords are fine, mypassword=1 stays", {}},
        {"GET https://cdn.example.org/file.bin?token=abc&sig=def#part2 failed",
         "GET https://cdn.example.org/file.bin?<redacted>#part2 failed",
         {"token=abc", "sig=def"}},
        {"fetch http://host/a?x=1 and https://host/b?y=2",
         "fetch http://host/a?<redacted> and https://host/b?<redacted>",
         {"x=1", "y=2"}},
        {"contact Jane.Doe+yt@Mail.Example.COM now",
         "contact <email> now",
         {"Jane.Doe", "Example"}},
        {R"(Could not open C:\Users\Alice\Videos\my talk.mp4 because)",
         "Could not open <path:my talk.mp4 because>",
         {"Alice", "Videos"}},
        {R"(cwd D:\work)", "cwd <path:work>", {}},
        {"reading /home/alice/Videos/2026/talk.wav now",
         "reading <path:talk.wav> now",
         {"alice", "Videos"}},
        {"mac /Users/bob/Movies/clip.mov", "mac <path:clip.mov>", {"bob", "Movies"}},
        {"home is /home/alice", "home is /home/alice", {}},
        {"x/home/alice/file", "x/home/alice/file", {}},
        {"Traceback:\n  File /home/carol/app/run.py, line 3\nError: password=pw1",
         "Traceback:\n  File <path:run.py,> line 3\nError: password=<redacted>",
         {"carol", "pw1"}},
    };
    for (const auto& c : cases) {
        const std::string redacted = redact_sensitive(c.line);
        EXPECT_EQ(redacted, c.expected) << c.line;
        for (const auto& secret : c.secrets) {
            EXPECT_EQ(redacted.find(secret), std::string::npos) << secret << " in " << redacted;
        }
    }
}

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { clear_logs(); }
    test_support::ScopedUserData user_data;
};

std::string read_all(const fs::path& path) {
    return json::read_text_file(path).value_or("");
}

TEST_F(LoggingTest, LineFormatRedactionAndTrace) {
    const auto path = configure_logging(false);
    EXPECT_EQ(path, user_data.path() / "logs" / "clipwise.log");
    const auto log = get_logger("clipwise");
    log.debug("not written: below the root level");
    log.info("opened /home/dave/Videos/talk.mp4");
    try {
        throw std::runtime_error("download of https://h/x?key=1 failed");
    } catch (...) {
        log.exception("install failed", std::current_exception());
    }
    const std::string text = read_all(path);
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] clipwise: opened <path:talk.mp4>\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] clipwise: install failed\n)"
        R"(Error \(.*runtime_error.*\): download of https://h/x\?<redacted> failed\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LoggingTest, ConfiguringTwiceKeepsOneHandlerOfEachKindAndLeavesForeignOnes) {
    struct Capture : Handler {
        Capture() : Handler(false) {}
        void publish(const Record& record) override { messages.push_back(record.message); }
        std::vector<std::string> messages;
    };
    auto capture = std::make_shared<Capture>();
    add_handler(capture);
    configure_logging(true);
    configure_logging(true);
    EXPECT_EQ(own_file_handler_count(), 1u);
    EXPECT_EQ(own_console_handler_count(), 1u);
    configure_logging(false);
    EXPECT_EQ(own_console_handler_count(), 0u);
    get_logger("x").warning("hello");
    EXPECT_EQ(capture->messages, std::vector<std::string>{"hello"});
    remove_handler(capture);
}

TEST_F(LoggingTest, ConcurrentWritersNeitherInterleaveNorLoseLines) {
    const auto path = configure_logging(false);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const auto log = get_logger("clipwise.worker");
            for (int i = 0; i < kLines; ++i) {
                log.info("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(40, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream in(read_all(path));
    std::set<std::string> seen;
    std::string line;
    const std::regex shape(R"(.* \[INFO\] clipwise\.worker: thread (\d) line (\d+) ([a-h])\3{39})");
    while (std::getline(in, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        EXPECT_EQ(match[3].str()[0], 'a' + std::stoi(match[1]));
        seen.insert(match[1].str() + ":" + match[2].str());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LoggingTest, RotationKeepsAtMostThreeFilesOfBoundedSize) {
    const auto path = configure_logging(false);
    const auto log = get_logger("clipwise");
    const std::string payload(1000, 'p');
    for (int i = 0; i < 2000; ++i) {  // about 2 MB in all
        log.info(std::to_string(i) + " " + payload);
    }
    const auto files = log_paths();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].filename(), "clipwise.log.1");
    EXPECT_EQ(files[2].filename(), "clipwise.log.2");
    int log_files = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        ++log_files;
        EXPECT_LT(fs::file_size(entry.path()), kRotationBytes) << entry.path();
    }
    EXPECT_EQ(log_files, 3);
    // The newest line is in the active file, older ones in .1, the oldest kept in .2.
    EXPECT_NE(read_all(files[0]).find("1999 ppp"), std::string::npos);
    const auto older = read_all(files[1]);
    const auto oldest = read_all(files[2]);
    EXPECT_LT(std::stoi(oldest.substr(oldest.find("clipwise: ") + 10)),
              std::stoi(older.substr(older.find("clipwise: ") + 10)));
}

TEST_F(LoggingTest, ClearLogsCountsOnlyExistingFilesAndStopsLogging) {
    const auto path = configure_logging(false);
    get_logger("clipwise").info("something");
    { std::ofstream(log_paths()[2]) << "old"; }
    EXPECT_EQ(clear_logs(), 2);
    for (const auto& file : log_paths()) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    get_logger("clipwise").info("after clearing");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(clear_logs(), 0);
}

TEST_F(LoggingTest, UnwritableLogFolderMeansNoFileLogAndNoError) {
    { std::ofstream(user_data.path() / "logs") << "a file where the folder belongs"; }
    EXPECT_NO_THROW(configure_logging(false));
    EXPECT_EQ(own_file_handler_count(), 0u);
    EXPECT_NO_THROW(get_logger("clipwise").error("still fine"));
    EXPECT_EQ(clear_logs(), 0);
}

}  // namespace
}  // namespace clipwise::logging
