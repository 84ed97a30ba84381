#include "cli/export_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/process_runner.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"
#include "test_support/temp_dir.h"

namespace clipwise::cli {
namespace {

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
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = std::chrono::seconds(30);
    return process::run_process(options);
}

class ExportCommand : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::filesystem::path transcript_file = dir.path() / "talk.json";
    void SetUp() override { write_file_atomic(transcript_file, small_transcript().to_json()); }
};

TEST_F(ExportCommand, WritesEveryFormatToStandardOutput) {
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
        ASSERT_TRUE(result.succeeded()) << code << result.start_error << result.stderr_text;
        EXPECT_EQ(result.stdout_text, content::export_as(name, stored)) << code;
    }
}

TEST_F(ExportCommand, WritesToOutputFile) {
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
}

TEST_F(ExportCommand, SpeakerNamesReplaceTheLabels) {
    const auto result = run_program({"export", transcript_file.string(), "--format", "srt",
                                     "--speaker-names", "Speaker 1=Dana Ørsted, Speaker 7=Lee"},
                                    dir.path());
    ASSERT_TRUE(result.succeeded()) << result.stderr_text;
    EXPECT_EQ(result.stdout_text,
              "1\n00:00:00,500 --> 01:02:05,250\nDana Ørsted: Grüße, \"alle\"\n\n"
              "2\n01:02:05,250 --> 01:02:06,000\nEnde\n");
}

TEST_F(ExportCommand, UnreadableInputFailsClearlyAndWritesNothing) {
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
    write_file_atomic(target, "previous export");
    for (const auto& [input, message] : cases) {
        const auto result = run_program(
            {"export", input, "--format", "txt", "--output", target.string()}, dir.path());
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1) << input;
        EXPECT_NE(result.stderr_text.find(message), std::string::npos) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_EQ(*json::read_text_file(target), "previous export");
    }
}

// JSON nested 55 000 levels deep used to end the program with SIGSEGV in the first copy of the
// value. Every command that reads a JSON file refuses it with the reason, and exits 1.
TEST_F(ExportCommand, DeeplyNestedInputsFailWithTheReason) {
    const std::string deep = std::string(55000, '[') + std::string(55000, ']');
    const auto transcript = dir.path() / "deep.json";
    write_file_atomic(transcript, "{\"meta\": {}, \"segments\": " + deep + "}");
    const auto settings = dir.path() / "deep-settings.json";
    write_file_atomic(settings, "{\"platforms\": " + deep + "}");
    const std::vector<std::string> commands[] = {
        {"export", transcript.string(), "--format", "srt"},
        {"export", transcript.string(), "--format", "vtt", "--readable"},
        {"prompt", transcript.string()},
        {"prompt", transcript_file.string(), "--settings", settings.string()},
    };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const auto result = run_program(arguments, dir.path());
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
         "--readable applies to the srt and vtt formats only"},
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
