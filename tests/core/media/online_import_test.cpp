/*
 * Exercises the YouTube import from its text helpers up to whole downloads. Tables of cases cover
 * error classes, colour codes and progress texts. A shell script then stands in for the
 * downloader, logging its arguments and printing or failing as a test asks, so that the order of
 * attempts, the choice of the result file and the effect of a stop can be checked exactly. The
 * last tests run the real downloader against a loopback server. The import tests share a fixture
 * that redirects the user data folder, and the stop tests list the temp folder below it to see
 * what was left.
 */
#include "core/media/online_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/media/audio_extraction.h"
#include "core/media/media_errors.h"
#include "core/media/media_tools.h"
#include "test_support/loopback_file_server.h"
#include "test_support/media_fixtures.h"
#include "test_support/process_table.h"
#include "test_support/scoped_variable.h"
#include "test_support/temp_dir.h"

namespace clipwise::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected messages are spelled out here, so a change of wording in the import shows up as a
// failing test.
constexpr const char* kPrivateMessage = "This video is private or not available to you.";
constexpr const char* kNetworkMessage =
    "A network problem interrupted the YouTube import. Check your internet connection and try "
    "again.";
constexpr const char* kGenericMessage =
    "YouTube import failed. Check that the video is public and reachable, or download the audio "
    "manually and import it as a file.";
constexpr const char* kUnavailableMessage =
    "This video is unavailable (removed, blocked, or region-locked).";
constexpr const char* kBotMessage =
    "YouTube is asking for a login/verification for this video, which the app does not use.";
constexpr const char* kNoAudioMessage =
    "YouTube did not offer a usable audio format for this video.";

// A file that cannot be opened reads as an empty string. ScriptedDownloader::calls() depends on
// this: with no log written, it reports no calls.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folder first, so a test can put files into the temp folder before an import
// has made it. The unnamed stream is flushed and closed at the end of the statement, so a script
// written this way can be run straight afterwards.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The status lines an import reported, in order.
class Statuses {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the import
    // that calls it. The lock lets it be called from another thread than the one that reads the
    // lines.
    StatusFn fn() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.push_back(text);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Works on the copy from lines() and takes no lock of its own. Holding the mutex while calling
    // lines() would deadlock, because std::mutex cannot be locked twice by one thread.
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Waits (up to 30 s) until the predicate holds; false when it never did.
template <typename Predicate>
bool eventually(Predicate predicate) {
    // The steady clock keeps the limit at 30 s even if the system time is changed meanwhile.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Error classes, colour codes and progress texts

TEST(OnlineImportText, ErrorClassesMatchInTableOrder) {
    // Where a text would fit several classes, the earlier one has to win: the first case mentions
    // both a private video and signing in, and must count as private. Letter case and colour codes
    // make no difference, the apostrophe may be straight or typographic, and a text that fits no
    // class, the empty one included, falls back to the generic key.
    struct Case {
        const char* error;
        const char* key;
    };
    const Case cases[] = {
        {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access",
         "yt_err_private"},
        // DRM comes before "video unavailable" in the table.
        {"Video unavailable: this content uses DRM", "yt_err_drm"},
        {"\x1b[0;31mERROR:\x1b[0m This video is PRIVATE", "yt_err_private"},
        {"Sign in to confirm your age. This video may be inappropriate", "yt_err_login"},
        {"Sign in to confirm you\u2019re not a bot", "yt_err_login"},
        {"This live event will begin in 3 hours", "yt_err_live"},
        {"Premieres in 2 days", "yt_err_live"},
        {"This video has been removed for violating the Terms of Service", "yt_err_unavailable"},
        {"Requested format is not available. Use --list-formats", "yt_err_no_audio"},
        {"<urlopen error [Errno -3] Temporary failure in name resolution>", "yt_err_network"},
        {"[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed", "yt_err_network"},
        {"HTTP Error 404: Not Found", "yt_err_generic"},
        {"", "yt_err_generic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_error(c.error).key, c.key) << c.error;
    }
    // The two login classes share a key but not a message.
    EXPECT_EQ(classify_error("confirm you're not a bot").message, kBotMessage);
    EXPECT_EQ(classify_error("age-restricted").message,
              "This video is age-restricted or requires a YouTube login, which the app does not "
              "use.");
    EXPECT_EQ(classify_error("HTTP Error 404").message, kGenericMessage);

    // A lower number outranks a higher one when an import has collected several failures. A key
    // that the ranking does not know comes after even the generic one.
    EXPECT_LT(error_priority("yt_err_drm"), error_priority("yt_err_private"));
    EXPECT_LT(error_priority("yt_err_unavailable"), error_priority("yt_err_network"));
    EXPECT_LT(error_priority("yt_err_generic"), error_priority("yt_err_something_new"));
}

TEST(OnlineImportText, StripAnsiRemovesColourCodesAndTheErrorWord) {
    EXPECT_EQ(strip_ansi("\x1b[1;31mERROR:\x1b[0m  boom \n"), "boom");
    // The word goes wherever it stands, but blanks are trimmed at the two ends only. Dropping both
    // words here leaves "a ", " b " and "c", hence the two blanks after the a.
    EXPECT_EQ(strip_ansi("a ERROR: b ERROR:c"), "a  b c");
    // Only colour sequences (ending in "m") are removed.
    EXPECT_EQ(strip_ansi("x\x1b[2Ky"), "x\x1b[2Ky");
    EXPECT_EQ(strip_ansi("\x1b[33m"), "");
}

TEST(OnlineImportText, ProgressTexts) {
    struct Case {
        // The fields are, in order, the status, the bytes so far, the total, the estimated total
        // and the downloader's own percentage text.
        DownloaderProgress progress;
        const char* expected;
    };
    // The sizes count in units of 1048576 bytes, so 524288 of 1048576 reads as 50% and 0.5/1.0. A
    // total of 0.0 is treated like a missing one: 5242880 bytes are then set against the estimate
    // of 10485760, which gives 50% and 5.0/10.0. A status without a text of its own, such as
    // "started", yields an empty string.
    const Case cases[] = {
        {{"downloading", 524288.0, 1048576.0, std::nullopt, " 50.0%"},
         "Downloading audio 50% \u00b7 0.5/1.0 MB"},
        // The percentage is truncated, the MiB figures rounded to one decimal.
        {{"downloading", 1048575.0, 1048576.0, std::nullopt, ""},
         "Downloading audio 99% \u00b7 1.0/1.0 MB"},
        // Without a total the estimate serves.
        {{"downloading", 1.0, std::nullopt, 3.0, ""}, "Downloading audio 33% \u00b7 0.0/0.0 MB"},
        {{"downloading", 5242880.0, 0.0, 10485760.0, ""},
         "Downloading audio 50% \u00b7 5.0/10.0 MB"},
        // Without any total the downloader's own text, cleaned.
        {{"downloading", 1000.0, std::nullopt, std::nullopt, "\x1b[0;94m 12.5%\x1b[0m"},
         "Downloading audio 12.5%"},
        {{"downloading", std::nullopt, std::nullopt, std::nullopt, ""}, "Downloading audio"},
        {{"finished", 10.0, 10.0, std::nullopt, ""}, "Download finished, processing audio..."},
        {{"started", std::nullopt, std::nullopt, std::nullopt, ""}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text(c.progress), c.expected) << c.expected;
    }
}

// ---------------------------------------------------------------------------------------------
// A scripted downloader, for what a loopback server cannot make the real one say. It records
// each call's arguments and then runs the shell snippet it was given ($n is the call number,
// $here its folder; it runs in the temporary folder like the real one).

class ScriptedDownloader {
public:
    // Writes the script. The count file does not exist on the first call, so the fallback 0 makes
    // n equal to 1. Arguments are logged one per line and closed by a marker before the behaviour
    // runs, so a call that is stopped midway is still on record. The behaviour comes last, and its
    // exit status becomes that of the script. The folder is put between single quotes, so its path
    // must not contain one.
    ScriptedDownloader(const fs::path& folder, const std::string& behaviour) : folder_(folder) {
        program_ = folder / "downloader";
        write_file(program_,
                   "#!/bin/sh\n"
                   "here='" +
                       folder.string() +
                       "'\n"
                       "n=$(( $(cat \"$here/count\" 2>/dev/null || echo 0) + 1 ))\n"
                       "echo \"$n\" > \"$here/count\"\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$here/calls\"\n"
                       "echo '<end of call>' >> \"$here/calls\"\n" +
                       behaviour + "\n");
        fs::permissions(program_, fs::perms::owner_all);
    }

    // The default ffmpeg path is only something to hand on: the script logs its arguments and
    // never runs the program. An empty path stands for a machine without ffmpeg.
    DownloaderTools tools(fs::path ffmpeg = "/opt/media-tools/ffmpeg") const {
        return {program_, std::move(ffmpeg)};
    }

    // One error text per call (the last one repeats).
    void set_errors(const std::vector<std::string>& errors) const {
        // The script picks an error by its line number, so an error text must not contain a line
        // break.
        std::string text;
        for (const auto& error : errors) {
            text += error + "\n";
        }
        write_file(folder_ / "errors", text);
    }

    // Rebuilds the argument lists from the log. There is always one open list at the end; a marker
    // closes it and opens the next. The lines "a", "b" and a marker give {a, b} and an empty list,
    // and the final pop_back removes that empty one. With no log at all the single open list is
    // removed and the result is empty.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> calls(1);
        std::istringstream lines(read_file(folder_ / "calls"));
        for (std::string line; std::getline(lines, line);) {
            if (line == "<end of call>") {
                calls.emplace_back();
            } else {
                calls.back().push_back(line);
            }
        }
        calls.pop_back();
        return calls;
    }

private:
    fs::path folder_;
    fs::path program_;
};

// Fails every call with the error of its number from the errors file.
constexpr const char* kFailByCall =
    "line=$(sed -n \"${n}p\" \"$here/errors\")\n"
    "[ -n \"$line\" ] || line=$(tail -n 1 \"$here/errors\")\n"
    "printf 'ERROR: %s\\n' \"$line\" >&2\n"
    "exit 1";

// An option that is absent and one that stands last without a value both give an empty string. In
// an Attempt, an empty part therefore means that the option was not passed with a value.
std::string value_after(const std::vector<std::string>& arguments, const std::string& option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    return found == arguments.end() || found + 1 == arguments.end() ? "" : *(found + 1);
}

using Attempt = std::pair<std::string, std::string>;  // player clients, format

// Reduces each logged call to the two arguments that vary between attempts, so that a whole run
// can be compared with an expected list.
std::vector<Attempt> attempts_of(const ScriptedDownloader& downloader) {
    std::vector<Attempt> attempts;
    for (const auto& call : downloader.calls()) {
        attempts.emplace_back(value_after(call, "--extractor-args"), value_after(call, "--format"));
    }
    return attempts;
}

// The client sets in the order in which the import must try them. The first is the downloader's
// default, for which no extractor argument is expected.
const std::vector<std::string> kClientArguments = {
    "", "youtube:player_client=android,web", "youtube:player_client=ios",
    "youtube:player_client=tv_embedded,web", "youtube:player_client=web"};

// The expected run when the failure has nothing to do with the format: each client set is tried
// once with the preferred format, five attempts in all.
std::vector<Attempt> one_per_client_set() {
    std::vector<Attempt> attempts;
    for (const auto& clients : kClientArguments) {
        attempts.emplace_back(clients, "bestaudio/best");
    }
    return attempts;
}

// GoogleTest builds a new fixture for each test, so no test sees another's temp folder. Scripts
// and logs go into the separate work folder, which keeps them out of the listings of the temp
// folder.
class OnlineImport : public ::testing::Test {
protected:
    fs::path temp_folder() const { return user_data_.path() / "temp"; }

    test_support::ScopedUserData user_data_;
    test_support::TempDir work_;
};

// The failure key with the best rank is the one reported. Its message comes from the first failure
// that had this key, while the detail comes from the last failure of the run, whatever its key.
TEST_F(OnlineImport, AttemptsRunOverClientSetsAndFormatsAndThePriorityDecides) {
    struct Case {
        const char* name;
        std::vector<std::string> errors;
        std::vector<Attempt> attempts;
        const char* key;
        std::string message;
    };
    const std::string private_error =
        "[youtube] abc: Private video. Sign in if you've been granted access to this video";
    const std::string no_format = "[youtube] abc: Requested format is not available";
    // A missing format is the failure that another format may cure, so each client set gets a
    // second attempt without a format option before the next set is tried: 5 sets times 2 formats
    // make 10 attempts.
    std::vector<Attempt> both_formats;
    for (const auto& clients : kClientArguments) {
        both_formats.emplace_back(clients, "bestaudio/best");
        both_formats.emplace_back(clients, "");
    }
    // The first two calls fail for want of a format and use up both formats of the default set.
    // From the third call on the error is "private", which is not retried with another format, so
    // the other four sets get one attempt each: 2 + 4 = 6.
    std::vector<Attempt> format_then_private = {{"", "bestaudio/best"}, {"", ""}};
    for (std::size_t i = 1; i < kClientArguments.size(); ++i) {
        format_then_private.emplace_back(kClientArguments[i], "bestaudio/best");
    }
    // The letter takes two bytes in UTF-8, so the text has 500 code points in 1000 bytes. The cut
    // after 400 code points falls at byte 800, which is why the expected detail is substr(0, 800).
    // A cut that counted bytes would fail this case.
    const std::string long_detail = [] {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text += "\u00e9";
        }
        return text;
    }();
    // The third case in steps: the calls fail with a timeout, then "unavailable", then three times
    // with the reset, since the last error repeats. The keys are network, unavailable and network
    // again; unavailable ranks best and supplies the message, and the detail is the reset from the
    // fifth call.
    const Case cases[] = {
        {"private everywhere",
         {private_error},
         one_per_client_set(),
         "yt_err_private",
         std::string(kPrivateMessage) + "\n\nDetails: " + private_error},
        {"no usable format tries the next format first",
         {no_format},
         both_formats,
         "yt_err_no_audio",
         std::string(kNoAudioMessage) + "\n\nDetails: " + no_format},
        {"unavailable outranks network; the detail is the last failure",
         {"<urlopen error timed out>", "[youtube] abc: Video unavailable",
          "Connection reset by peer"},
         one_per_client_set(),
         "yt_err_unavailable",
         std::string(kUnavailableMessage) + "\n\nDetails: Connection reset by peer"},
        {"the message of the key's first failure",
         {"Sign in to confirm you\u2019re not a bot", "Sign in to confirm your age"},
         one_per_client_set(),
         "yt_err_login",
         std::string(kBotMessage) + "\n\nDetails: Sign in to confirm your age"},
        {"a missing format, then private",
         {no_format, no_format, private_error},
         format_then_private,
         "yt_err_private",
         std::string(kPrivateMessage) + "\n\nDetails: " + private_error},
        {"a long detail is cut to 400 code points",
         {long_detail},
         one_per_client_set(),
         "yt_err_generic",
         std::string(kGenericMessage) + "\n\nDetails: " + long_detail.substr(0, 800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a folder of its own, because the call counter and the log live there.
        // With a shared one, the next case would start in the middle of its error list.
        test_support::TempDir folder;
        const ScriptedDownloader downloader(folder.path(), kFailByCall);
        downloader.set_errors(c.errors);
        Statuses statuses;
        try {
            download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=abc",
                                statuses.fn());
            ADD_FAILURE() << "no error";
        } catch (const YouTubeImportError& error) {
            EXPECT_EQ(error.key(), c.key);
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(attempts_of(downloader), c.attempts);
        // Failing attempts add no status line of their own, so the number of lines equals the
        // number of attempts.
        EXPECT_EQ(statuses.lines().size(), c.attempts.size());
    }
}

TEST_F(OnlineImport, EachAttemptNamesItsFirstClient) {
    const ScriptedDownloader downloader(work_.path(), kFailByCall);
    downloader.set_errors({"Private video"});
    Statuses statuses;
    EXPECT_THROW(download_audio_with(downloader.tools(), "https://youtu.be/abc", statuses.fn()),
                 YouTubeImportError);
    // A set of several clients is shown by its first name: "android,web" becomes android. The set
    // without an argument is shown as default.
    EXPECT_EQ(statuses.lines(),
              (std::vector<std::string>{
                  "Connecting to YouTube (default)...", "Connecting to YouTube (android)...",
                  "Connecting to YouTube (ios)...", "Connecting to YouTube (tv_embedded)...",
                  "Connecting to YouTube (web)..."}));
}

TEST_F(OnlineImport, TheAddressIsOneArgumentAfterTheEndOfOptions) {
    const ScriptedDownloader downloader(work_.path(), kFailByCall);
    downloader.set_errors({"Private video"});
    // Blanks, quotes and a semicolon inside the address must reach the downloader unchanged and in
    // one piece, which works only if no shell splits the command line. The blanks around the
    // address, added in the call below, are trimmed.
    const std::string address = "https://example.com/watch?v=abc --exec 'touch pwned'; -o /x";
    EXPECT_THROW(download_audio_with(downloader.tools(), "  " + address + "\n"),
                 YouTubeImportError);
    const auto with_ffmpeg = downloader.calls().front();
    ASSERT_GE(with_ffmpeg.size(), 2u);
    // After "--" the downloader reads no more options, so the option-like text in the address
    // stays part of the address.
    EXPECT_EQ(with_ffmpeg[with_ffmpeg.size() - 2], "--");
    EXPECT_EQ(with_ffmpeg.back(), address);
    EXPECT_EQ(std::count(with_ffmpeg.begin(), with_ffmpeg.end(), "--"), 1);
    // The option is given the folder of ffmpeg, not the path of the program.
    EXPECT_EQ(value_after(with_ffmpeg, "--ffmpeg-location"), "/opt/media-tools");
    EXPECT_EQ(value_after(with_ffmpeg, "--audio-format"), "wav");
    EXPECT_EQ(value_after(with_ffmpeg, "--audio-quality"), "0");

    // Without ffmpeg the downloaded file is kept as it is.
    test_support::TempDir other;
    const ScriptedDownloader plain(other.path(), kFailByCall);
    plain.set_errors({"Private video"});
    // The empty path means no ffmpeg, so neither the conversion nor its location may be asked for.
    EXPECT_THROW(download_audio_with(plain.tools(""), address), YouTubeImportError);
    const auto without_ffmpeg = plain.calls().front();
    EXPECT_EQ(std::count(without_ffmpeg.begin(), without_ffmpeg.end(), "--extract-audio"), 0);
    EXPECT_EQ(std::count(without_ffmpeg.begin(), without_ffmpeg.end(), "--ffmpeg-location"), 0);
}

TEST_F(OnlineImport, InvalidAddressFailsBeforeAnyProcessStarts) {
    const ScriptedDownloader downloader(work_.path(), "exit 0");
    // An address has to begin with an http or https scheme. The last entry does contain such an
    // address, but not at its start, and is refused like the others.
    const char* addresses[] = {"",
                               "   ",
                               "youtube.com/watch?v=abc",
                               "ftp://example.com/v",
                               "--exec=touch pwned",
                               "file:///etc/passwd",
                               "-- https://x.y/"};
    for (const char* address : addresses) {
        try {
            download_audio_with(downloader.tools(), address);
            ADD_FAILURE() << "accepted: " << address;
        } catch (const InvalidVideoAddressError& error) {
            EXPECT_STREQ(error.what(), "Please paste a valid http(s) YouTube URL.");
        }
        // The address check comes before the question whether a downloader exists.
        EXPECT_THROW(download_audio_with({}, address), InvalidVideoAddressError);
    }
    EXPECT_TRUE(downloader.calls().empty());
    // With empty tools a well-formed address gets past the address check, and only then is the
    // missing downloader reported.
    EXPECT_THROW(download_audio_with({}, "https://www.youtube.com/watch?v=abc"),
                 DownloaderMissingError);
}

TEST_F(OnlineImport, TheResultIsTheWavNamedByTheVideoId) {
    struct Case {
        const char* name;
        std::string behaviour;
        const char* file;
        const char* title;
    };
    // The snippets run in the import's own folder, so ": > name" puts an empty file where the
    // import looks for its result. The record goes through printf's %s, which leaves the JSON
    // escapes alone for the import to decode. A WAV is preferred whatever the case of its
    // extension, a .part file is no result, and vidx.wav does not count because its name merely
    // starts with the same letters as the id. Without a record, "youtube" serves as both id and
    // title.
    const Case cases[] = {
        {"the WAV beside the original and another video's file",
         ": > vid.webm; : > vid.wav; : > vid.m4a.part; : > vidx.wav\n"
         "printf '%s\\n' '[clipwise:result] {\"id\": \"vid\", \"title\": \"T\\u00fcr \\u2013 1\"}'",
         "vid.wav", "T\u00fcr \u2013 1"},
        {"a WAV in upper case after another file",
         ": > vid.a.webm; : > vid.b.WAV\nprintf '%s\\n' '[clipwise:result] {\"id\": \"vid\", "
         "\"title\": \"T\"}'",
         "vid.b.WAV", "T"},
        {"no WAV: the first file; no title: the id",
         ": > vid.webm; : > vid.webm.part\nprintf '%s\\n' '[clipwise:result] {\"id\": \"vid\"}'",
         "vid.webm", "vid"},
        {"no result record", ": > youtube.opus", "youtube.opus", "youtube"},
        {"reports without line ends before the record",
         "printf '[clipwise:progress] {\"status\": \"started\"}"
         "[clipwise:progress] {\"status\": \"finished\"}' >&2\n"
         ": > vid.wav\nprintf '%s\\n' '[clipwise:result] {\"id\": \"vid\", \"title\": \"T\"}'",
         "vid.wav", "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's user data for this case, so files from an earlier case cannot be
        // taken for the result.
        test_support::ScopedUserData user_data;
        test_support::TempDir folder;
        const ScriptedDownloader downloader(folder.path(), c.behaviour);
        const ImportedAudio audio =
            download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=vid");
        EXPECT_EQ(audio.path, audio.folder / c.file);
        // The import works in a folder of its own directly below temp, which lets a stop remove
        // the whole run without touching its neighbours.
        EXPECT_EQ(audio.folder.parent_path(), user_data.path() / "temp");
        EXPECT_EQ(audio.title, c.title);
        // The first success ends the run; the other client sets are not tried.
        EXPECT_EQ(downloader.calls().size(), 1u);
    }
}

TEST_F(OnlineImport, ProgressReportsBecomeStatusLines) {
    // The reports come on both output streams, and the last one has no line end. Its status
    // "started" has no text, so it must not produce a line, not even an empty one.
    const ScriptedDownloader downloader(
        work_.path(),
        "printf '%s\\n' '[clipwise:progress] {\"status\": \"downloading\", \"downloaded_bytes\": "
        "524288, "
        "\"total_bytes\": 1048576, \"_percent_str\": \" 50.0%\"}'\n"
        "printf '%s\\n' '[clipwise:progress] {\"status\": \"finished\", \"downloaded_bytes\": "
        "1048576}'\n"
        "printf '[clipwise:progress] {\"status\": \"started\"}' >&2\n"
        ": > vid.wav\nprintf '%s\\n' '[clipwise:result] {\"id\": \"vid\", \"title\": \"T\"}'");
    Statuses statuses;
    download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=vid", statuses.fn());
    EXPECT_EQ(statuses.lines(),
              (std::vector<std::string>{"Connecting to YouTube (default)...",
                                        "Downloading audio 50% \u00b7 0.5/1.0 MB",
                                        "Download finished, processing audio..."}));
}

TEST_F(OnlineImport, FinishedWithoutAFileIsAFailure) {
    const ScriptedDownloader downloader(
        work_.path(), "printf '%s\\n' '[clipwise:result] {\"id\": \"vid\", \"title\": \"T\"}'");
    try {
        download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=vid");
        ADD_FAILURE() << "no error";
    } catch (const YouTubeImportError& error) {
        EXPECT_EQ(error.key(), "yt_err_generic");
        EXPECT_EQ(std::string(error.what()),
                  std::string(kGenericMessage) +
                      "\n\nDetails: The media downloader finished but produced no audio file.");
    }
    // A run that ends well but leaves no file counts as a failed attempt, so the import still goes
    // through the five client sets before it gives up.
    EXPECT_EQ(downloader.calls().size(), 5u);
}

// A stop takes everything the import wrote with it, and nothing else: the files in the
// temporary folder may belong to imports or transcriptions running in another window.
TEST_F(OnlineImport, StopWhileConvertingRemovesWhatTheRunWroteAndNothingElse) {
    test_support::adopt_orphans();
    fs::create_directories(temp_folder());
    // These names look like a downloader's leftovers, and vid.opus even carries the id of the
    // video being imported. A cleanup that went by name patterns or by id would delete them and
    // fail the test.
    write_file(temp_folder() / "earlier.webm.part", "partial");
    write_file(temp_folder() / "earlier.f140.m4a.ytdl", "state");
    write_file(temp_folder() / "earlier.temp.wav", "scratch");
    write_file(temp_folder() / "vid.opus", "a finished earlier import of this video");
    write_file(temp_folder() / "lecture_16k.wav", "another file's audio");
    // The .part file is made last, so once it is seen the other two files exist as well. With
    // exec, sleep takes the place of the shell, so the process the import started is itself the
    // one that keeps running.
    const ScriptedDownloader downloader(
        work_.path(),
        ": > vid.webm; printf 'RIFF' > vid.wav; : > vid.f251.webm.part\n"
        "exec sleep 30");

    // Written by the requester thread and read by the import through its stop callback, hence
    // atomic.
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        // The result is not used on purpose: if the file never shows up, the stop is still set
        // after 30 s and the import is told to end.
        eventually([&] {
            return test_support::find_below(temp_folder(), "vid.f251.webm.part").has_value();
        });
        stop = true;
    });
    try {
        download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=vid", {},
                            [&] { return stop.load(); });
        ADD_FAILURE() << "no stop";
    } catch (const DownloadCancelledError& error) {
        EXPECT_STREQ(error.what(), "YouTube import stopped");
    }
    // The thread refers to local variables of this test, so it has to be finished before they go
    // away.
    requester.join();

    EXPECT_EQ(test_support::entries_below(temp_folder()),
              (std::vector<std::string>{"earlier.f140.m4a.ytdl", "earlier.temp.wav",
                                        "earlier.webm.part", "lecture_16k.wav", "vid.opus"}));
    // A stop is not a failure to be retried: no further client set may be started after it.
    EXPECT_EQ(downloader.calls().size(), 1u);
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

TEST_F(OnlineImport, StopBeforeTheFirstAttemptStartsNothing) {
    write_file(temp_folder() / "earlier.webm.part", "partial");
    const ScriptedDownloader downloader(work_.path(), "exit 0");
    // The callback says stop from the outset, so it has to be asked before the first process is
    // started. The listing below shows that no empty import folder stays behind either.
    EXPECT_THROW(download_audio_with(downloader.tools(), "https://www.youtube.com/watch?v=vid", {},
                                     [] { return true; }),
                 DownloadCancelledError);
    EXPECT_TRUE(downloader.calls().empty());
    EXPECT_EQ(test_support::entries_below(temp_folder()),
              std::vector<std::string>{"earlier.webm.part"});
}

// ---------------------------------------------------------------------------------------------
// The real downloader against a loopback server

std::string video_page(const std::string& title, const std::string& video_url) {
    // The title and the media address are to be taken from the og: properties; the plain title
    // element says "ignored" so that a mix-up would show. Both values are inserted without
    // escaping, so they must not contain quotes or markup.
    return "<html><head><title>ignored</title>"
           "<meta property=\"og:title\" content=\"" +
           title +
           "\">"
           "<meta property=\"og:video\" content=\"" +
           video_url +
           "\">"
           "</head><body></body></html>";
}

class RealDownloader : public OnlineImport {
protected:
    // A missing tool fails these tests rather than skipping them. A fatal failure in SetUp also
    // keeps GoogleTest from running the test body.
    void SetUp() override {
        ASSERT_TRUE(find_downloader()) << "yt-dlp is installed by scripts/setup";
        ASSERT_TRUE(find_ffmpeg());
    }
};

TEST_F(RealDownloader, ImportsTheAudioOfAVideoPage) {
    test_support::LoopbackFileServer server;
    const fs::path video = test_support::make_video(work_.path() / "talk.mp4", 2.0, true);
    // The media file's name gives the video id, so the result is expected as talk.wav.
    server.serve("/media/talk.mp4", {.body = read_file(video), .content_type = "video/mp4"});
    server.serve("/watch/talk", {.body = video_page("My Talk \u2013 \u00dcn\u00efcode",
                                                    server.url("/media/talk.mp4")),
                                 .content_type = "text/html; charset=utf-8"});
    // Configuration files that would turn the download into a dry run are not read.
    write_file(work_.path() / "config" / "yt-dlp" / "config", "--simulate\n");
    write_file(temp_folder() / "yt-dlp.conf", "--simulate\n");
    test_support::ScopedVariable config_home("XDG_CONFIG_HOME", (work_.path() / "config").string());

    Statuses statuses;
    const ImportedAudio audio = download_audio(server.url("/watch/talk"), statuses.fn());

    EXPECT_EQ(audio.path, audio.folder / "talk.wav");
    EXPECT_EQ(audio.folder.parent_path(), temp_folder());
    EXPECT_EQ(audio.title, "My Talk \u2013 \u00dcn\u00efcode");
    // Format tag 1 in a WAV header stands for uncompressed PCM.
    EXPECT_EQ(test_support::read_wav_format(audio.path).audio_format, 1);
    EXPECT_NEAR(probe_duration(audio.path), 2.0, 0.1);
    // The downloaded MP4 must be gone once it has been converted.
    EXPECT_EQ(test_support::entries_below(audio.folder), std::vector<std::string>{"talk.wav"});

    const auto lines = statuses.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Connecting to YouTube (default)...");
    // How many reports arrive and with what numbers depends on timing, so only the shape of a line
    // is checked.
    const std::regex downloading(
        "Downloading audio [0-9]+% \u00b7 [0-9]+\\.[0-9]/[0-9]+\\.[0-9] MB");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, downloading);
    })) << "no download progress";
    EXPECT_TRUE(statuses.contains("Download finished, processing audio..."));

    const auto requests = server.requests();
    // At least the page and the media file are fetched. Both must carry the browser's user agent;
    // at() throws, and so fails the test, if a request has no such header.
    ASSERT_GE(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.at("user-agent"), kBrowserUserAgent) << request.path;
    }
}

// Two videos whose media id is the same ("clip"), imported one after the other: the second is
// downloaded, not taken from what the first import left behind.
TEST_F(RealDownloader, VideosWithTheSameIdGetTheirOwnAudio) {
    test_support::LoopbackFileServer server;
    // The lengths of 1 s and 3 s tell the two results apart although both files are called
    // clip.wav.
    for (const auto& [name, seconds] : {std::pair{"a", 1.0}, std::pair{"b", 3.0}}) {
        const fs::path video =
            test_support::make_video(work_.path() / (std::string(name) + ".mp4"), seconds, true);
        // The media's name gives the id.
        const std::string media = "/" + std::string(name) + "/clip.mp4";
        server.serve(media, {.body = read_file(video), .content_type = "video/mp4"});
        server.serve("/watch/" + std::string(name),
                     {.body = video_page("Clip", server.url(media)), .content_type = "text/html"});
    }
    const ImportedAudio first = download_audio(server.url("/watch/a"));
    const ImportedAudio second = download_audio(server.url("/watch/b"));
    EXPECT_EQ(first.path.filename(), "clip.wav");
    EXPECT_EQ(second.path.filename(), "clip.wav");
    // Only the folders differ, so the second import cannot overwrite the first one's file.
    EXPECT_NE(first.path, second.path);
    EXPECT_NEAR(probe_duration(first.path), 1.0, 0.1);
    EXPECT_NEAR(probe_duration(second.path), 3.0, 0.1);
}

TEST_F(RealDownloader, FailuresAreClassified) {
    test_support::LoopbackFileServer server;
    struct Case {
        std::string url;
        const char* key;
        const char* message;
        const char* detail;
    };
    // Nothing is served under /watch/gone, so the server answers 404. The other address uses a
    // port on which nobody listens, so the connection is refused and the request never shows up in
    // the server's list.
    const Case cases[] = {
        {server.url("/watch/gone"), "yt_err_generic", kGenericMessage, "HTTP Error 404"},
        {"http://127.0.0.1:" + std::to_string(test_support::LoopbackFileServer::unused_port()) +
             "/watch/x",
         "yt_err_network", kNetworkMessage, "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            download_audio(c.url);
            ADD_FAILURE() << "no error";
        } catch (const YouTubeImportError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.key(), c.key);
            // The downloader's wording surrounds the detail, so the start of the message is
            // compared exactly and the detail is only searched for.
            EXPECT_TRUE(message.starts_with(std::string(c.message) + "\n\nDetails: ")) << message;
            EXPECT_NE(message.find(c.detail), std::string::npos) << message;
        }
    }
    // One attempt per client set, none retried with another format.
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& request) { return request.path == "/watch/gone"; }),
              5);
}

TEST_F(RealDownloader, StopDuringASlowDownloadRemovesEveryPartialFile) {
    test_support::adopt_orphans();
    test_support::LoopbackFileServer server;
    // 8 MiB in chunks of 16 KiB are 512 chunks, and at 50 ms each the download lasts about 25.6 s.
    // The body is no real video, which does not matter because the stop comes before any
    // conversion.
    server.serve("/media/long.mp4", {.body = std::string(8 * 1024 * 1024, 'v'),
                                     .content_type = "video/mp4",
                                     .chunk_bytes = 16 * 1024,
                                     .chunk_interval = 50ms});
    server.serve("/watch/long", {.body = video_page("Long", server.url("/media/long.mp4")),
                                 .content_type = "text/html"});
    write_file(temp_folder() / "earlier.m4a.part", "another import's partial download");
    write_file(temp_folder() / "lecture_16k.wav", "another file's audio");

    // The stop comes once the download has a partial file, which the served pace keeps growing
    // for about 25 s; how quickly the stop ends the downloader is not this test's business.
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        // As the partial file belongs to the import's own subfolder, the search goes below the
        // temp folder. Should it never appear, the stop follows after 30 s all the same.
        eventually(
            [&] { return test_support::find_below(temp_folder(), "long.mp4.part").has_value(); });
        stop = true;
    });
    bool cancelled = false;
    try {
        download_audio(server.url("/watch/long"), {}, [&] { return stop.load(); });
    } catch (const DownloadCancelledError&) {
        cancelled = true;
    }
    requester.join();

    EXPECT_TRUE(cancelled);
    // The import's own folder is gone with its partial file; what others wrote stays.
    EXPECT_EQ(test_support::entries_below(temp_folder()),
              (std::vector<std::string>{"earlier.m4a.part", "lecture_16k.wav"}));
    // The downloader may have started processes of its own; none may still be running after the
    // stop.
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

}  // namespace
}  // namespace clipwise::media
