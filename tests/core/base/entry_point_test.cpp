// Runs the real program binary with its window-less switches: the check modes end to end with
// their report files read back line by line, the hidden diarization-child switch, and the
// release QA run over a window the entry point never shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "core/media/media_tools.h"
#include "core/media/online_import.h"
#include "test_support/loopback_file_server.h"
#include "test_support/media_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise {
namespace {

namespace fs = std::filesystem;

// What a test may vary about one start of the program. Each field has a default, so a test names
// just the ones it cares about.
struct Run {
    std::vector<std::string> arguments = {};
    fs::path user_data = {};
    fs::path working_directory = {};
    std::optional<std::string> search_path = {};  // PATH for the program; none: this process's
};

// Starts the program with its user data in the test's own folder, so a run neither reads nor
// changes the data of the person running the tests. The offscreen platform lets Qt start on a
// machine without a display.
process::ProcessResult run_program(const Run& run) {
    process::ProcessOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.arguments = run.arguments;
    options.working_directory = run.working_directory;
    options.environment["CLIPWISE_USER_DATA_DIR"] = run.user_data.string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    if (run.search_path) {
        options.environment["PATH"] = *run.search_path;
    }
    // Only a hang ends a run early; the checks start real tools on a busy machine.
    options.timeout = std::chrono::minutes(3);
    return process::run_process(options);
}

// A final line break does not add an empty line: "a\nb\n" and "a\nb" both give two lines. Callers
// that care about the last line break have to check it themselves, as report_lines does.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A missing report is recorded as a failure but does not end the test here; the caller gets an
// empty list, and its own comparison then fails too.
std::vector<std::string> report_lines(const fs::path& path) {
    const auto text = json::read_text_file(path);
    EXPECT_TRUE(text.has_value()) << "no report at " << path;
    if (text) {
        EXPECT_TRUE(text->ends_with('\n')) << *text;
    }
    return text ? lines_of(*text) : std::vector<std::string>{};
}

// Reads the bytes unchanged, which the served video and the byte-for-byte report comparison both
// need. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool folder_is_empty(const fs::path& folder) {
    return fs::is_empty(folder);
}

// A search path with the media downloader and nothing else: ffmpeg is not found there.
fs::path path_without_ffmpeg(const fs::path& folder) {
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. The check below then keeps a missing downloader from being
    // dereferenced.
    const auto downloader = media::find_downloader();
    EXPECT_TRUE(downloader.has_value()) << "yt-dlp is installed by scripts/setup";
    fs::create_directories(folder);
    if (downloader) {
        fs::create_symlink(*downloader, folder / "yt-dlp");
    }
    return folder;
}

// Works out the report lines that depend on the machine. The downloader is looked up in the test
// process, so the expected version is the one installed here and an update of the tool needs no
// change to the tests.
class EngineCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const auto downloader = media::find_downloader();
        ASSERT_TRUE(downloader.has_value());
        downloader_line_ = "ENGINE_CHECK: yt-dlp " + media::downloader_version(*downloader);
        // The certificate bundle is expected next to the binary: for a program at /b/app the line
        // ends in /b/certs/cacert.pem.
        tls_line_ =
            "ENGINE_CHECK: tls trust=os-store+packaged-ca-bundle; ca-bundle=found: " +
            (fs::path(CLIPWISE_TEST_PROGRAM).parent_path() / "certs" / "cacert.pem").string();
    }

    test_support::TempDir dir_;
    std::string downloader_line_;
    std::string tls_line_;
};

// The switch may follow an unrelated argument; the report goes to the file and to standard
// output alike.
TEST_F(EngineCheck, PassesWithFfmpegFound) {
    // The program gets no search path of its own in this test, so it should find the same ffmpeg
    // as this process does, and the full path can be compared.
    const auto ffmpeg = media::find_ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value());
    // The space in the name shows that everything after "=" is taken as the path.
    const fs::path report = dir_.path() / "engine report.txt";
    const auto result =
        run_program({.arguments = {"--something", "--engine-check=" + report.string()},
                     .user_data = dir_.path() / "user"});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
    const std::vector<std::string> expected = {
        "ENGINE_CHECK: whisper-ctranslate2 OK; ffmpeg=found: " + ffmpeg->string(), downloader_line_,
        tls_line_, "ENGINE_CHECK: PASS"};
    EXPECT_EQ(report_lines(report), expected);
    // Compared as whole text, so that line breaks count as well, which the list of lines cannot
    // show.
    EXPECT_EQ(result.stdout_text, read_file(report));
}

// Without "=" nothing is written but standard output; the verdict is still the exit code.
TEST_F(EngineCheck, FailsWhenFfmpegIsNotOnTheSearchPath) {
    // An empty working folder makes a stray report visible: a file written under a relative name
    // would land here.
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    const auto result =
        run_program({.arguments = {"--engine-check"},
                     .user_data = dir_.path() / "user",
                     .working_directory = work,
                     .search_path = path_without_ffmpeg(dir_.path() / "bin").string()});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> expected = {
        "ENGINE_CHECK: whisper-ctranslate2 OK; ffmpeg=MISSING", downloader_line_, tls_line_,
        "ENGINE_CHECK: FAIL - ffmpeg not resolvable"};
    EXPECT_EQ(lines_of(result.stdout_text), expected);
    EXPECT_TRUE(folder_is_empty(work));
}

// A component that does not load: the error's type and message, then the steps so far.
TEST_F(EngineCheck, ComponentThatDoesNotLoadFailsWithItsTrace) {
    // With an empty folder as the search path neither yt-dlp nor ffmpeg can be found. The
    // downloader step fails first and ends the check, so the expected report has no line about
    // ffmpeg.
    const fs::path empty = dir_.path() / "empty";
    fs::create_directories(empty);
    const fs::path report = dir_.path() / "report.txt";
    const auto result = run_program({.arguments = {"--engine-check=" + report.string()},
                                     .user_data = dir_.path() / "user",
                                     .search_path = empty.string()});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    const std::string error =
        "DownloaderMissingError: The YouTube import component (yt-dlp) is not installed in this "
        "development setup; scripts/setup installs it.";
    // The same error text stands twice, after the verdict and as the last line below the steps.
    // The step list ends with the one that failed, so a new step placed before the downloader has
    // to be added here too.
    const std::vector<std::string> expected = {"ENGINE_CHECK: FAIL - " + error,
                                               "Engine check steps (the last one failed):",
                                               "  Whisper engine: CTranslate2 computes on the CPU",
                                               "  model-hub client: HTTPS through libcurl",
                                               "  media downloader: its version",
                                               error};
    EXPECT_EQ(report_lines(report), expected);
}

// A path below a regular file cannot be created by any user, root included. The verdict on
// standard output is printed as PASS all the same, so the exit code is what tells a caller that
// the report is missing.
TEST_F(EngineCheck, UnwritableReportTurnsAPassIntoAFailure) {
    const fs::path blocker = dir_.path() / "file";
    std::ofstream(blocker) << "x";
    const auto result =
        run_program({.arguments = {"--engine-check=" + (blocker / "r.txt").string()},
                     .user_data = dir_.path() / "user"});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(lines_of(result.stdout_text).back(), "ENGINE_CHECK: PASS");
}

// A minimal page that carries the title and the video's address in Open Graph tags, where the
// downloader finds them. Both are inserted without escaping, so a title with a quote or an angle
// bracket would break the page.
std::string video_page(const std::string& title, const std::string& video_url) {
    return "<html><head><meta property=\"og:title\" content=\"" + title +
           "\"><meta property=\"og:video\" content=\"" + video_url + "\"></head></html>";
}

// Serves a short generated video and a page that points to it, so the import runs without the
// internet. Any address not registered here, such as /watch/gone, is left for the failure case.
class OnlineImportCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path video = test_support::make_video(dir_.path() / "talk.mp4", 3.0, true);
        server_.serve("/media/talk.mp4", {.body = read_file(video), .content_type = "video/mp4"});
        server_.serve("/watch/talk", {.body = video_page(kTitle, server_.url("/media/talk.mp4")),
                                      .content_type = "text/html; charset=utf-8"});
    }

    // 61 code points, the last beyond the 60 a report line shows.
    static constexpr const char* kTitle =
        "\u00dcber Kreativit\u00e4t \u2013 a long talk title that goes on and on andX";
    // The title without its final X: 60 code points but 64 bytes in UTF-8, because the two umlauts
    // take two bytes each and the dash three. A cut counted in bytes would end earlier and fail
    // the test.
    static constexpr const char* kShownTitle =
        "\u00dcber Kreativit\u00e4t \u2013 a long talk title that goes on and on and";

    test_support::TempDir dir_;
    test_support::LoopbackFileServer server_;
};

// The real downloader against a loopback server: one video imports, an empty piece between
// two "|" is skipped, a missing page fails and with it the verdict; nothing downloaded stays.
TEST_F(OnlineImportCheck, ReportsEachAddressAndTheVerdict) {
    const fs::path user_data = dir_.path() / "user";
    const fs::path report = dir_.path() / "yt report.txt";
    const std::string good = server_.url("/watch/talk");
    const std::string gone = server_.url("/watch/gone");
    const auto result =
        run_program({.arguments = {"--yt-check=" + report.string() + "|" + good + "||" + gone},
                     .user_data = user_data});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    // Unlike the engine check, this mode writes its lines to the report file and leaves standard
    // output empty.
    EXPECT_EQ(result.stdout_text, "");

    const std::string text = read_file(report);
    // The address goes into a pattern, so its dots and question marks are escaped: "a.b" becomes
    // "a\.b" and no longer matches "axb". The shown title needs no escaping, as it holds letters,
    // spaces and a dash. The group captures the size in bytes.
    const std::regex pass_line("YT_CHECK: PASS " +
                               std::regex_replace(good, std::regex("[.?]"), "\\$&") +
                               " -> talk\\.wav ([0-9]+) bytes \u00b7 " + kShownTitle + "\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, pass_line)) << text;
    // regex_search accepts a match anywhere, so the position proves that the pass line opens the
    // report.
    EXPECT_EQ(match.position(0), 0) << text;
    // The exact size is left open; the lower bound rules out a file that has a header but hardly
    // any sound.
    EXPECT_GT(std::stoull(match[1].str()), 50000u);

    // The match took its line break with it, so the rest begins at the next line. That the failure
    // stands right there shows that the empty piece between the two bars left no line of its own.
    const std::string rest = match.suffix().str();
    const std::string fail_start = "YT_CHECK: FAIL " + gone +
                                   " - YouTubeImportError: YouTube import failed. Check that the "
                                   "video is public and reachable";
    EXPECT_TRUE(rest.starts_with(fail_start)) << rest;
    EXPECT_NE(rest.find("HTTP Error 404"), std::string::npos) << rest;
    // The line break in front makes sure the verdict stands alone on the last line and is not the
    // tail of the error text.
    EXPECT_TRUE(rest.ends_with("\nYT_CHECK: FAIL\n")) << rest;

    // Covers both addresses: the finished import and the failed one must each have cleaned up
    // their working files.
    EXPECT_EQ(test_support::entries_below(user_data / "temp"), std::vector<std::string>{});
}

TEST_F(OnlineImportCheck, AllAddressesImportedPass) {
    const fs::path report = dir_.path() / "report.txt";
    const auto result = run_program(
        {.arguments = {"--yt-check=" + report.string() + "|" + server_.url("/watch/talk")},
         .user_data = dir_.path() / "user"});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = report_lines(report);
    // Stops the test here on a wrong count, since the next lines index the list directly.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("YT_CHECK: PASS ")) << lines[0];
    EXPECT_EQ(lines[1], "YT_CHECK: PASS");
}

// With both switches given, the child switch wins. Exit code 1 alone could come from a failed
// check as well, so the test also wants no check output and a log entry from the child mode.
TEST(EntryPoint, DiarizationChildSwitchNeverReachesTheChecks) {
    test_support::TempDir user_data;
    const auto result = run_program(
        {.arguments = {"--diarization-child", "--engine-check"}, .user_data = user_data.path()});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.stdout_text.find("ENGINE_CHECK"), std::string::npos) << result.stdout_text;
    const auto log = json::read_text_file(user_data.path() / "logs" / "clipwise.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("diarization child"), std::string::npos);
}

// The window is built and handed over; the entry point never shows it or runs the event loop
// (a shown window would keep the program running into the time-out). The exit code is the
// run's.
TEST(EntryPoint, ReleaseQaSwitchRunsTheQaOverAnUnshownWindow) {
    test_support::TempDir user_data;
    // The qa folder does not exist yet, so the program has to create it before it can write the
    // receipt.
    const fs::path receipt = user_data.path() / "qa" / "receipt.json";
    const auto result = run_program(
        {.arguments = {"--release-qa=" + receipt.string()}, .user_data = user_data.path()});
    ASSERT_TRUE(result.started) << result.start_error;
    EXPECT_FALSE(result.timed_out);
    // A receipt that is missing or cannot be parsed becomes an empty Json value, so the single
    // is_object check covers both cases and shows the program's error output.
    const json::Json written =
        json::parse(json::read_text_file(receipt).value_or("")).value_or(json::Json());
    ASSERT_TRUE(written.is_object()) << result.stderr_text;
    // Counts the receipt's top-level entries. Adding or dropping one in the QA run means changing
    // this number.
    EXPECT_EQ(written.size(), 32u) << json::dump(written);
    // An absent "passed" reads as false, so the test cannot succeed on a receipt without a
    // verdict.
    EXPECT_EQ(written.value("passed", false), true) << json::dump(written);
    EXPECT_EQ(result.exit_code, 0);
    // The exports are kept in a folder beside the receipt, so they move with the path given on the
    // command line.
    EXPECT_TRUE(fs::is_regular_file(receipt.parent_path() / "frozen-exports" / "0-txt"));
}

}  // namespace
}  // namespace clipwise
