#include "cli/clip_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <tuple>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/generation/output_records.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::cli {
namespace {

namespace fs = std::filesystem;

class ClipCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = test_support::run_tool(
            "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300",
                       "-t", "6", "-c:a", "aac", media_.string()});
        ASSERT_TRUE(made.succeeded()) << made.stderr_text;
        Transcript transcript;
        transcript.meta.source = media_.string();
        transcript.meta.duration = 6.0;
        transcript.segments.push_back(Segment(0.5, 2.5, " First words here", "Speaker 1"));
        transcript.segments.push_back(Segment(3.0, 5.5, " Then some more", "Speaker 1"));
        write_file_atomic(transcript_, transcript.to_json());
    }

    process::ProcessResult run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "clip");
        process::ProcessOptions options;
        options.program = CLIPWISE_TEST_PROGRAM;
        options.arguments = arguments;
        options.working_directory = dir_.path();
        options.environment["CLIPWISE_USER_DATA_DIR"] = user_data_.path().string();
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        options.timeout = std::chrono::seconds(120);
        return process::run_process(options);
    }

    double duration_of(const fs::path& clip) const {
        const auto probed = test_support::run_tool(
            "ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", clip.string()});
        const auto parsed = json::parse(probed.stdout_text).value_or(json::Json::object());
        return std::stod(json::get_string(json::get_object(parsed, "format"), "duration", "0"));
    }

    test_support::TempDir dir_;
    test_support::TempDir user_data_;
    fs::path media_ = dir_.path() / "talk.m4a";
    fs::path transcript_ = dir_.path() / "talk.json";
};

TEST_F(ClipCommand, WrongUsageExitsWithTwo) {
    const std::string t = transcript_.string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {t},
        {t, "--from", "0:00:01"},
        {t, "--from", "1", "--to", "2", "--ideas", "g.json"},
        {t, "--from", "one", "--to", "2"},
        {t, "--from", "1:2:3:4", "--to", "9"},
        {t, "--from", "3", "--to", "2"},
        {t, "--from", "1", "--to", "2", "--frame", "4:3"},
        {t, "--from", "1", "--to", "2", "--fit", "stretch"},
        {t, "--from", "1", "--to", "2", "--speakers", "maybe"},
        {t, "--from", "1", "--to", "2", "--style", "Fancy"},
        {t, "--from", "1", "--to", "2", "--loud"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(json::dump(json::Json(arguments)));
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 2) << result.stderr_text;
        EXPECT_NE(result.stderr_text.find("usage: clipwise clip"), std::string::npos);
    }
}

TEST_F(ClipCommand, RendersOneClipToTheOutputOrBesideTheCurrentFolder) {
    // A preset of the user's own, from the settings.
    std::ofstream(user_data_.path() / "settings.json")
        << R"({"clip_styles": [{"name": "Neon", "text_colour": "#00FFAA"}]})";
    const fs::path target = dir_.path() / "out" / "first.mp4";
    auto result = run({transcript_.string(), "--from", "00:00:01.000", "--to", "00:00:02",
                       "--frame", "1:1", "--style", "neon", "--output", target.string()});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, target.string() + "\n");
    EXPECT_NE(result.stderr_text.find("first.mp4: 100%"), std::string::npos);
    // Widened to whole words: "First" (0.5 s on) and "words" end the estimate's way.
    EXPECT_GT(duration_of(target), 1.4);

    // A pipe is written through: the clip itself arrives on it.
    result = run({transcript_.string(), "--from", "1", "--to", "2", "--frame", "1:1", "--output",
                  "/dev/stdout"});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    ASSERT_GT(result.stdout_text.size(), 1000u);
    EXPECT_EQ(result.stdout_text.substr(4, 4), "ftyp");

    // Without --output, or with a folder, the name comes from the recording and the times.
    result = run({transcript_.string(), "--from", "3", "--to", "4"});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, (dir_.path() / "talk-000003-000004.mp4").string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "talk-000003-000004.mp4"));
    result = run({transcript_.string(), "--from", "1:02.5", "--to", "64", "--media",
                  media_.string(), "--output", (dir_.path() / "out").string()});
    EXPECT_EQ(result.exit_code, 1);  // the 6 s recording ends before 1:02.5
    result = run({transcript_.string(), "--from", "0:04", "--to", "5", "--output",
                  (dir_.path() / "out").string()});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out" / "talk-000004-000005.mp4"));
}

TEST_F(ClipCommand, NeverWritesOverItsInputsAndSaysWhatIsMissing) {
    const auto size = fs::file_size(media_);
    for (const fs::path& input : {media_, transcript_}) {
        const auto result = run({transcript_.string(), "--from", "1", "--to", "2", "--media",
                                 media_.string(), "--output", input.string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.stderr_text.find("it is the input file"), std::string::npos)
            << result.stderr_text;
    }
    EXPECT_EQ(fs::file_size(media_), size);

    Transcript unsourced = Transcript::from_json(*json::read_text_file(transcript_));
    unsourced.meta.source.clear();
    write_file_atomic(transcript_, unsourced.to_json());
    const auto result = run({transcript_.string(), "--from", "1", "--to", "2"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_text.find("Give it with --media FILE"), std::string::npos)
        << result.stderr_text;
}

TEST_F(ClipCommand, RendersEveryIdeaOfAGenerationAndReportsTheOnesThatFail) {
    generation::GeneratedOutputs outputs;
    for (const auto& [start, end, hook] :
         {std::tuple{"00:00:00", "00:00:02", "First!"}, std::tuple{"00:00:09", "00:00:20", "Gone"},
          std::tuple{"00:00:03", "00:00:05", "Then more"}}) {
        generation::ShortIdea idea;
        idea.start = start;
        idea.end = end;
        idea.hook = hook;
        outputs.shorts_ideas.push_back(idea);
    }
    const fs::path generation = dir_.path() / "generation.json";
    write_file_atomic(generation, json::dump(outputs.to_dict()));
    const fs::path folder = dir_.path() / "clips";
    const auto result =
        run({transcript_.string(), "--ideas", generation.string(), "--output", folder.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_text.find("talk-clip-02-gone.mp4: The clip would start at"),
              std::string::npos)
        << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("1 of 3 clips could not be made."), std::string::npos);
    EXPECT_EQ(test_support::entries_below(folder),
              (std::vector<std::string>{"talk-clip-01-first.mp4", "talk-clip-03-then-more.mp4"}));
    EXPECT_NEAR(duration_of(folder / "talk-clip-03-then-more.mp4"), 2.5, 0.15);
}

// SIGTERM in the middle of a render ends ffmpeg and the program and leaves no partial clip.
TEST_F(ClipCommand, TerminationStopsTheRenderAndLeavesNothing) {
    test_support::adopt_orphans();
    const fs::path video = dir_.path() / "long.mp4";
    const auto made = test_support::run_tool(
        "ffmpeg", {"-nostdin",    "-v",        "error", "-y",
                   "-f",          "lavfi",     "-i",    "testsrc2=size=1920x1080:rate=30",
                   "-f",          "lavfi",     "-i",    "sine",
                   "-t",          "20",        "-c:v",  "libx264",
                   "-preset",     "ultrafast", "-c:a",  "aac",
                   video.string()});
    ASSERT_TRUE(made.succeeded()) << made.stderr_text;
    std::atomic<bool> rendering{false};
    process::ProcessOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.arguments = {"clip",     transcript_.string(),
                         "--from",   "0",
                         "--to",     "20",
                         "--media",  video.string(),
                         "--fit",    "blur",
                         "--output", (dir_.path() / "stopped.mp4").string()};
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data_.path().string();
    options.timeout = std::chrono::seconds(120);
    options.on_stderr_line = [&](const std::string& line) {
        const auto at = line.find("stopped.mp4: ");
        if (at != std::string::npos && std::stoi(line.substr(at + 13)) >= 10) {
            rendering = true;
        }
    };
    options.cancel = [&] { return rendering.load(); };
    const auto result = process::run_process(options);
    EXPECT_TRUE(result.cancelled) << result.stderr_text;
    EXPECT_FALSE(result.killed) << "the program did not end on SIGTERM";
    EXPECT_EQ(result.signal, SIGTERM) << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("Rendering the clip stopped."), std::string::npos)
        << result.stderr_text;
    EXPECT_EQ(test_support::entries_below(dir_.path()),
              (std::vector<std::string>{"long.mp4", "talk.json", "talk.m4a"}));
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

}  // namespace
}  // namespace clipwise::cli
