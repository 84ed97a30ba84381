#include "cli/export_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/process_runner.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"
#include "core/content/subtitle_options.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::cli {
namespace {

// The times are multiples of a quarter second, so the rounding done on saving does not change
// them. That lets some tests compare an export of the saved file with one made from this object in
// memory. The second segment has no speaker, which covers cues without a label.
Transcript small_transcript() {
    Transcript t;
    t.meta.source = "talk.mp4";
    t.meta.created = "2026-07-23T12:15:00";
    t.segments = {{0.5, 3725.25, "Grüße, \"alle\"", std::string("Speaker 1")},
                  {3725.25, 3726.0, "Ende", std::nullopt}};
    return t;
}

// The real program, as a batch user starts it.
process::ProcessResult run_program(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& user_data) {
    process::ProcessOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.arguments = arguments;
    // Keeps settings and logs inside the test's own folder, away from those of the person running
    // the tests. ClosedStandardOutputFailsClearly looks for the log below this folder.
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.string();
    // Lets Qt start on a machine without a display.
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = std::chrono::seconds(30);
    return process::run_process(options);
}

class ExportCommand : public ::testing::Test {
protected:
    // Must stay declared before transcript_file, whose initializer calls dir.path(): members are
    // initialized in the order of declaration. GoogleTest builds a new fixture for each test, so
    // each one starts with its own folder and a fresh talk.json.
    test_support::TempDir dir;
    std::filesystem::path transcript_file = dir.path() / "talk.json";
    void SetUp() override { write_file_atomic(transcript_file, small_transcript().to_json()); }
};

TEST_F(ExportCommand, WritesEveryFormatToStandardOutput) {
    // Pairs the code given to --format with the name export_as expects. The two are not
    // interchangeable: UsageErrors shows that the command refuses "SRT".
    const std::pair<const char*, const char*> formats[] = {{"txt", "TXT"},
                                                           {"md", "Markdown"},
                                                           {"json", "JSON"},
                                                           {"srt", "SRT"},
                                                           {"vtt", "VTT"},
                                                           {"csv", "CSV"},
                                                           {"llm-txt", "LLM-ready TXT"},
                                                           {"llm-json", "LLM-ready JSON"}};
    // Read back from the file, as the command does (times rounded, texts trimmed).
    const Transcript stored = Transcript::from_json(*json::read_text_file(transcript_file));
    for (const auto& [code, name] : formats) {
        const auto result =
            run_program({"export", transcript_file.string(), "--format", code}, dir.path());
        // Stops at the first format that fails, since comparing the output of a failed run would
        // add nothing.
        ASSERT_TRUE(result.succeeded()) << code << result.start_error << result.stderr_text;
        EXPECT_EQ(result.stdout_text, content::export_as(name, stored)) << code;
    }
}

TEST_F(ExportCommand, WritesToOutputFile) {
    // Nothing has created the "out" folder at this point, so the command has to make it. The call
    // also covers the --format=srt spelling and an option placed before the transcript.
    const auto target = dir.path() / "out" / "talk.srt";
    const auto result = run_program(
        {"export", "--format=srt", transcript_file.string(), "--output", target.string()},
        dir.path());
    ASSERT_TRUE(result.succeeded()) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(*json::read_text_file(target), content::export_srt(small_transcript()));
}

TEST_F(ExportCommand, ReadableSubtitlesAreRecut) {
    Transcript t = small_transcript();
    t.segments[0] = {0.5, 9.0,
                     "A recognised segment far longer than any subtitle line should be, with "
                     "a clause, and a second sentence. Here it is.",
                     std::string("Speaker 1")};
    write_file_atomic(transcript_file, t.to_json());
    const Transcript stored = Transcript::from_json(*json::read_text_file(transcript_file));
    for (const auto& [code, expected] : {std::pair{"srt", content::export_srt_readable(stored)},
                                         std::pair{"vtt", content::export_vtt_readable(stored)}}) {
        const auto result = run_program(
            {"export", transcript_file.string(), "--format", code, "--readable"}, dir.path());
        ASSERT_TRUE(result.succeeded()) << code << result.stderr_text;
        EXPECT_EQ(result.stdout_text, expected) << code;
        EXPECT_NE(result.stdout_text,
                  content::export_as(code == std::string("srt") ? "SRT" : "VTT", stored));
    }
    // The subtitle options reach the cutter and the labels as given.
    struct Case {
        std::vector<std::string> flags;
        content::SubtitleOptions options;
    };
    content::SubtitleOptions unlabelled;
    unlabelled.cues.speaker_labels = false;
    content::SubtitleOptions narrow;
    narrow.readable = true;
    narrow.cues.max_line_chars = 24;
    narrow.cues.max_lines = 1;
    narrow.cues.min_cue_seconds = 1.5;
    narrow.cues.max_cue_seconds = 3;
    content::SubtitleOptions narrow_unlabelled = narrow;
    narrow_unlabelled.cues.speaker_labels = false;
    const Case cases[] = {
        {{"--no-speaker-labels"}, unlabelled},
        {{"--readable", "--line-chars", "24", "--lines=1", "--min-cue", "1.5", "--max-cue", "3"},
         narrow},
        {{"--readable", "--no-speaker-labels", "--line-chars=24", "--lines", "1", "--min-cue=1.5",
          "--max-cue=3"},
         narrow_unlabelled},
    };
    for (const Case& option : cases) {
        std::vector<std::string> arguments = {"export", transcript_file.string(), "--format",
                                              "srt"};
        arguments.insert(arguments.end(), option.flags.begin(), option.flags.end());
        const auto result = run_program(arguments, dir.path());
        ASSERT_TRUE(result.succeeded()) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, content::export_with_options("SRT", stored, option.options));
        EXPECT_EQ(result.stdout_text.find("Speaker 1:") != std::string::npos,
                  option.options.cues.speaker_labels);
    }
}

TEST_F(ExportCommand, SpeakerNamesReplaceTheLabels) {
    // "Speaker 7" does not occur in the transcript, and a name for an absent label is not an
    // error. The blank after the comma is not taken as part of the next label. The segment without
    // a speaker stays without one. 3725.25 seconds is 1 h, 2 min and 5.25 s, hence 01:02:05,250.
    const auto result = run_program({"export", transcript_file.string(), "--format", "srt",
                                     "--speaker-names", "Speaker 1=Dana Ørsted, Speaker 7=Lee"},
                                    dir.path());
    ASSERT_TRUE(result.succeeded()) << result.stderr_text;
    EXPECT_EQ(result.stdout_text,
              "1\n00:00:00,500 --> 01:02:05,250\nDana Ørsted: Grüße, \"alle\"\n\n"
              "2\n01:02:05,250 --> 01:02:06,000\nEnde\n");
}

TEST_F(ExportCommand, UnreadableInputFailsClearlyAndWritesNothing) {
    // Returns the path of the file it creates, so that each bad input can be made inside the table
    // below.
    const auto write = [&](const char* name, const std::string& bytes) {
        write_file_atomic(dir.path() / name, bytes);
        return (dir.path() / name).string();
    };
    const std::pair<std::string, std::string> cases[] = {
        {(dir.path() / "missing.json").string(), "there is no such file"},
        {dir.path().string(), "it is a folder"},
        {write("broken.json", "{\"meta\": {"), "is not a transcript: it is not valid JSON"},
        {write("array.json", "[1, 2]"), "is not a transcript: it has no \"meta\" or \"segments\""},
        {write("project.json", "{\"id\": \"abc\", \"transcript\": {}}"),
         "is not a transcript: it has no \"meta\" or \"segments\""},
    };
    const auto target = dir.path() / "out.txt";
    // Puts a file at the target first, so the loop can show that a refused input leaves an earlier
    // export untouched. The same target serves all cases, because none of them may change it.
    write_file_atomic(target, "previous export");
    for (const auto& [input, message] : cases) {
        const auto result = run_program(
            {"export", input, "--format", "txt", "--output", target.string()}, dir.path());
        EXPECT_TRUE(result.exited);
        // Exit code 1 stands for a problem with the files; wrong arguments give 2, as UsageErrors
        // checks.
        EXPECT_EQ(result.exit_code, 1) << input;
        EXPECT_NE(result.stderr_text.find(message), std::string::npos) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_EQ(*json::read_text_file(target), "previous export");
    }
}

// The program under a file-size limit: every write past `bytes` fails, as on a full disk.
process::ProcessResult run_on_full_disk(std::uint64_t bytes, std::vector<std::string> arguments,
                                        const std::filesystem::path& user_data) {
    // prlimit takes its own option first, then the program to run and that program's arguments, so
    // both entries go in front: "--fsize=0 PROGRAM export ...". The limit applies to each file the
    // program writes, not to the export alone.
    arguments.insert(arguments.begin(),
                     {"--fsize=" + std::to_string(bytes), CLIPWISE_TEST_PROGRAM});
    return test_support::run_tool(
        "prlimit", arguments,
        {{"CLIPWISE_USER_DATA_DIR", user_data.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
}

// A full disk may refuse the first byte, the last one, or only the flush of a small export that
// sat in a buffer until then. Swept across the export's size: it is written whole, or the
// command fails with the reason and the previous file stays as it was.
TEST_F(ExportCommand, AFullDiskFailsTheExportAndKeepsThePreviousFile) {
    const Transcript stored = Transcript::from_json(*json::read_text_file(transcript_file));
    const std::string expected = content::export_srt(stored);
    const auto folder = dir.path() / "out";
    const auto target = folder / "k.srt";
    const std::uint64_t size = expected.size();
    // size - 1 and size are the two sides of the boundary: one byte short must fail, an exact fit
    // must succeed. The explicit std::uint64_t values give the list a single element type, without
    // which it would not compile.
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, size / 2, size - 1, size,
                                      size + 1, std::uint64_t{1} << 20}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " of " + std::to_string(size) +
                     " bytes");
        // Written again in each round, because a successful round replaces it. The first round
        // also creates the folder this way.
        write_file_atomic(target, "previous export");
        const auto result = run_on_full_disk(
            limit,
            {"export", transcript_file.string(), "--format", "srt", "--output", target.string()},
            dir.path());
        if (limit >= size) {
            EXPECT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
            // Compares the optional itself, so a missing file counts as a mismatch instead of
            // being dereferenced.
            EXPECT_EQ(json::read_text_file(target), expected);
        } else {
            // Going past the limit raises SIGXFSZ, which ends a process by default. A normal exit
            // therefore shows that the program received the write error instead, and its text is
            // the "File too large" in the message below.
            EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.stderr_text.find("clipwise export: Could not write k.srt: File too "
                                              "large. The existing file was left as it was.\n"),
                      std::string::npos)
                << result.stderr_text;
            EXPECT_EQ(json::read_text_file(target), "previous export");
        }
        // Holds after success and failure alike: no temporary file may stay behind next to the
        // target.
        EXPECT_EQ(test_support::entries_below(folder), std::vector<std::string>{"k.srt"});
    }
}

// Reads a named pipe in the background until its writer has come and gone.
class PipeReader {
public:
    // Creates the pipe itself, so the path must not exist yet. When mkfifo fails it throws before
    // a thread or a descriptor exists, and there is nothing to clean up.
    explicit PipeReader(const std::filesystem::path& fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        // Opened without waiting for a writer, so that a writer's open does not wait either.
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // Started last, because read_all uses fd_ from the other thread.
        reader_ = std::thread([this] { read_all(); });
    }
    // Needed when a test leaves early: destroying a std::thread that is still joinable ends the
    // whole process.
    ~PipeReader() { finish(); }
    // The thread holds this object's address and the object closes fd_, so a copy would read into
    // the wrong object and close the descriptor twice.
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // What came through; waits for the writer to close (at most a minute).
    const std::string& finish() {
        // Makes repeated calls harmless. After the test's own call the destructor calls again,
        // finds no joinable thread and closes nothing. The join also has to come before text_ is
        // returned, since the thread appends to it until then.
        if (reader_.joinable()) {
            reader_.join();
            ::close(fd_);
        }
        return text_;
    }

private:
    void read_all() {
        // Without a writer a read says "end"; the end counts once data has come.
        // Before any writer has come, poll() reports nothing; after, data or the writer's end.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < give_up) {
            // Asks for data only; poll() reports a writer's hang-up without being asked. The
            // one-second timeout brings the loop back to its deadline check while nothing happens.
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                // Collects piece by piece, as an export may arrive in several reads. A negative
                // result, such as no data at the moment on this non-blocking descriptor, is
                // ignored and the loop polls again.
                text_.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 && !text_.empty()) {
                // The empty text_ test separates "no data has come yet" from "the writer is done".
                // If nothing ever arrives, the deadline ends the loop and finish() returns an
                // empty string.
                return;
            }
        }
    }

    int fd_ = -1;
    std::string text_;
    std::thread reader_;
};

std::filesystem::file_type kind_of(const std::filesystem::path& path) {
    // symlink_status does not follow links, so a link is reported as a link and not as the file
    // behind it. That is how the test notices a link or device that was replaced by a regular
    // file.
    return std::filesystem::symlink_status(path).type();
}

TEST_F(ExportCommand, NeverWritesOverTheInputAndWritesThroughDevices) {
    const Transcript stored = Transcript::from_json(*json::read_text_file(transcript_file));
    const std::string expected = content::export_srt(stored);
    const std::string original = *json::read_text_file(transcript_file);
    const auto linked = dir.path() / "linked.json";
    std::filesystem::create_symlink(transcript_file, linked);
    const auto hard = dir.path() / "hard.json";
    // A hard link is the same file under a second name with no link to resolve, so the command
    // cannot recognise it by comparing paths; it has to compare the files themselves.
    std::filesystem::create_hard_link(transcript_file, hard);
    const auto fifo = dir.path() / "pipe";
    // Must exist before the command runs: opening a pipe for writing normally waits for a reader,
    // and the run would hang until its timeout.
    PipeReader reader(fifo);
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directories(folder);

    using std::filesystem::file_type;
    struct Case {
        std::string output;
        int exit_code;
        std::string message;         // on standard error; empty for none
        std::filesystem::path node;  // what must still be there afterwards, and its kind
        file_type kind;
    };
    // The message repeats the output path as it was typed but names the input by its own path, so
    // the user can see that two spellings mean one file.
    const auto refused = [&](const std::string& output) {
        return "clipwise export: Will not write the export to " + output +
               ": it is the input file " + transcript_file.string() +
               ", which would be lost. Choose another --output file.\n";
    };
    // Joining paths does not normalize them, so the text keeps its "/./" and differs from the
    // input path while naming the same file.
    const std::string same_spelled_otherwise = (dir.path() / "." / "talk.json").string();
    // The first four outputs are the input under different names and must be refused. The pipe and
    // the devices must be written in place: replacing them with a finished temporary file would
    // turn them into regular files. Each write to /dev/full fails with "No space left on device",
    // which gives a write error without a full disk.
    const Case cases[] = {
        {transcript_file.string(), 1, refused(transcript_file.string()), transcript_file,
         file_type::regular},
        {same_spelled_otherwise, 1, refused(same_spelled_otherwise), transcript_file,
         file_type::regular},
        {linked.string(), 1, refused(linked.string()), linked, file_type::symlink},
        {hard.string(), 1, refused(hard.string()), hard, file_type::regular},
        {fifo.string(), 0, "", fifo, file_type::fifo},
        {"/dev/null", 0, "", "/dev/null", file_type::character},
        {"/dev/full", 1, "clipwise export: Could not write full: No space left on device.\n",
         "/dev/full", file_type::character},
        {folder.string(), 1, "clipwise export: Could not write folder: it is a folder.\n", folder,
         file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto result = run_program(
            {"export", transcript_file.string(), "--format", "srt", "--output", c.output},
            dir.path());
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.stderr_text;
        if (!c.message.empty()) {
            EXPECT_NE(result.stderr_text.find(c.message), std::string::npos) << result.stderr_text;
        }
        EXPECT_EQ(kind_of(c.node), c.kind);
        // Checked after each case, successful ones included, since the input must come through
        // byte for byte.
        EXPECT_EQ(json::read_text_file(transcript_file), original);
    }
    // One case alone writes to the pipe, so exactly one export must have come through. This waits
    // for the reader thread, which ends once the command has closed the pipe.
    EXPECT_EQ(reader.finish(), expected);
}

// A command started with its standard output closed ("clipwise export ... >&-") has nowhere to
// print to: it says so, and its export never lands in a file the program opened meanwhile (the
// log, which would otherwise take the free descriptor 1).
TEST_F(ExportCommand, ClosedStandardOutputFailsClearly) {
    const auto target = dir.path() / "talk.srt";
    struct Case {
        const char* redirections;
        bool to_file;
        int exit_code;
        const char* message;  // on standard error; empty for none
    };
    // With both streams closed there is nowhere to put a message, and the exit code alone reports
    // the failure. With --output the closed standard output does not matter and the export
    // succeeds.
    const Case cases[] = {
        {">&-", false, 1,
         "clipwise export: Standard output is closed, so the export would be lost. Give --output "
         "FILE to write it to a file.\n"},
        {">&- 2>&-", false, 1, ""},
        {">&-", true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirections) + (c.to_file ? " with --output" : ""));
        // In sh -c the first argument after the script becomes $0 and the rest become "$@", so the
        // line runs PROGRAM export FILE --format srt with the redirections applied. The quotes
        // keep paths with blanks whole. exec replaces the shell, so the exit code is the program's
        // own.
        std::vector<std::string> arguments = {"-c",
                                              std::string("exec \"$0\" \"$@\" ") + c.redirections,
                                              CLIPWISE_TEST_PROGRAM,
                                              "export",
                                              transcript_file.string(),
                                              "--format",
                                              "srt"};
        if (c.to_file) {
            arguments.insert(arguments.end(), {"--output", target.string()});
        }
        const auto result = test_support::run_tool(
            "sh", arguments,
            {{"CLIPWISE_USER_DATA_DIR", dir.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.stderr_text;
        // An empty message is found at position 0, so cases without one need no branch here.
        EXPECT_NE(result.stderr_text.find(c.message), std::string::npos) << result.stderr_text;
        const auto log = json::read_text_file(dir.path() / "logs" / "clipwise.log");
        // "Ende" is the text of the last segment, so finding it in the log would mean that the
        // export went there. A missing log counts as empty.
        EXPECT_EQ(log.value_or("").find("Ende"), std::string::npos) << log.value_or("");
    }
    EXPECT_EQ(*json::read_text_file(target), content::export_srt(small_transcript()));
}

// JSON nested 55 000 levels deep used to end the program with SIGSEGV in the first copy of the
// value. Every command that reads a JSON file refuses it with the reason, and exits 1.
TEST_F(ExportCommand, DeeplyNestedInputsFailWithTheReason) {
    // The brackets balance, so this is well-formed JSON and its depth is the one reason to refuse
    // it.
    const std::string deep = std::string(55000, '[') + std::string(55000, ']');
    const auto transcript = dir.path() / "deep.json";
    // Has both keys that a transcript needs, so the refusal cannot come from a missing "meta" or
    // "segments".
    write_file_atomic(transcript, "{\"meta\": {}, \"segments\": " + deep + "}");
    const auto settings = dir.path() / "deep-settings.json";
    write_file_atomic(settings, "{\"platforms\": " + deep + "}");
    // The last command pairs a good transcript with nested settings, so the settings file is
    // tested as well as the transcript.
    const std::vector<std::string> commands[] = {
        {"export", transcript.string(), "--format", "srt"},
        {"export", transcript.string(), "--format", "vtt", "--readable"},
        {"prompt", transcript.string()},
        {"prompt", transcript_file.string(), "--settings", settings.string()},
    };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const auto result = run_program(arguments, dir.path());
        // Checked before the exit code, which means nothing for a process that was ended by a
        // signal.
        ASSERT_TRUE(result.exited) << "ended by a signal";
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.stderr_text.find("it is nested more than 512 levels deep"),
                  std::string::npos)
            << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "");
    }
}

TEST_F(ExportCommand, UsageErrors) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"export"}, "no transcript given"},
        {{"export", "a.json"}, "no --format given"},
        {{"export", "a.json", "--format", "pdf"}, "unknown format pdf"},
        {{"export", "a.json", "--format", "SRT"}, "unknown format SRT"},
        {{"export", "a.json", "--format"}, "--format needs a value"},
        {{"export", "a.json", "b.json", "--format", "txt"}, "only one transcript"},
        {{"export", "a.json", "--format", "txt", "--verbose"}, "unknown option --verbose"},
        {{"export", "a.json", "--format", "txt", "--output="}, "--output needs a file name"},
        {{"export", "a.json", "--format", "txt", "--speaker-names", "Speaker 1"},
         "--speaker-names: \"Speaker 1\" is not of the form \"Speaker 1=Name\"."},
        {{"export", "a.json", "--format", "txt", "--speaker-names", "Speaker 1=A:B"},
         "--speaker-names: A speaker name cannot contain a colon."},
        {{"export", "a.json", "--format", "json", "--readable"},
         "the subtitle options apply to the srt and vtt formats only"},
        {{"export", "a.json", "--format", "txt", "--no-speaker-labels"},
         "the subtitle options apply to the srt and vtt formats only"},
        {{"export", "a.json", "--format", "srt", "--lines", "3"},
         "--line-chars, --lines, --min-cue and --max-cue are rules of --readable subtitles"},
        {{"export", "a.json", "--format", "srt", "--readable", "--line-chars", "wide"},
         "--line-chars needs a number, not wide"},
        {{"export", "a.json", "--format", "srt", "--readable", "--lines", "1.5"},
         "--lines needs a whole number, not 1.5"},
        {{"export", "a.json", "--format", "srt", "--readable", "--line-chars", "5"},
         "Characters per line must be between 10 and 120."},
        {{"export", "a.json", "--format", "vtt", "--readable", "--lines", "9"},
         "Lines per cue must be between 1 and 4."},
        {{"export", "a.json", "--format", "srt", "--readable", "--min-cue", "0"},
         "The shortest cue must last at least 0.2 seconds."},
        {{"export", "a.json", "--format", "srt", "--readable", "--max-cue", "nan"},
         "--max-cue needs a number, not nan"},
        {{"export", "a.json", "--format", "srt", "--readable", "--max-cue", "60"},
         "The longest cue may last at most 30 seconds."},
        {{"export", "a.json", "--format", "srt", "--readable", "--min-cue", "4", "--max-cue", "3"},
         "The shortest cue (4 s) is longer than the longest (3 s)."},
    };
    for (const auto& [arguments, message] : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run_export(arguments, out, err), 2) << message;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("clipwise export: " + message), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("usage: clipwise export TRANSCRIPT.json --format"),
                  std::string::npos);
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_export({"export", "--help"}, out, err), 0);
    EXPECT_EQ(out.str().rfind("usage: clipwise export", 0), 0u);
}

}  // namespace
}  // namespace clipwise::cli
