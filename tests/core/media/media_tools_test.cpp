/*
 * Checks where ffmpeg and ffprobe are looked for and how the origin of a hit is named. Candidate
 * folders are tried in order, then the entries of a colon-separated search path, and the label
 * follows from the folder in which the program was found. Two tests pass made-up folders straight
 * to locate_tool and source_label; the other two go through the public lookups with the user data
 * folder redirected, and skip themselves when a shipped ffmpeg would win.
 */
#include "core/media/media_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base/paths.h"
#include "core/media/audio_extraction.h"
#include "core/media/media_errors.h"
#include "test_support/scoped_variable.h"
#include "test_support/temp_dir.h"

namespace clipwise::media {
namespace {

namespace fs = std::filesystem;

// Makes a tiny script that its owner may execute. The unnamed stream is closed at the end of its
// statement, so the content is on disk before the permissions change. The returned path is not
// resolved, which is why the tests compare through fs::canonical.
fs::path make_program(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

TEST(MediaTools, ShippedFolderWinsOverRuntimeAndSearchPath) {
    test_support::TempDir dir;
    const fs::path shipped = dir.path() / "shipped";
    const fs::path runtime = dir.path() / "runtime";
    const fs::path system = dir.path() / "system";
    make_program(shipped, "ffmpeg");
    make_program(runtime, "ffmpeg");
    make_program(system, "ffmpeg");
    // The runtime folder appears twice: in the candidate list, where its place sets the search
    // order, and on its own, where it decides the label.
    const ToolFolders folders{{shipped, runtime}, runtime};

    const auto found = locate_tool("ffmpeg", folders.candidates, system.string());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::canonical(shipped / "ffmpeg"));
    EXPECT_EQ(source_label(*found, folders), kSourceBundled);

    // Taking away the current winner lets the next place in the order show through.
    fs::remove(shipped / "ffmpeg");
    const auto from_runtime = locate_tool("ffmpeg", folders.candidates, system.string());
    ASSERT_TRUE(from_runtime);
    EXPECT_EQ(source_label(*from_runtime, folders), kSourceRuntime);

    fs::remove(runtime / "ffmpeg");
    // The first entry of this search path does not exist, so the search has to go on to the
    // second.
    const auto from_path = locate_tool("ffmpeg", folders.candidates,
                                       (dir.path() / "empty").string() + ":" + system.string());
    ASSERT_TRUE(from_path);
    EXPECT_EQ(*from_path, fs::canonical(system / "ffmpeg"));
    EXPECT_EQ(source_label(*from_path, folders), kSourcePath);

    // The program still lies in the system folder here, but an empty search path must not lead to
    // it.
    EXPECT_FALSE(locate_tool("ffmpeg", folders.candidates, ""));
    EXPECT_FALSE(locate_tool("ffprobe", folders.candidates, system.string()));
}

TEST(MediaTools, CandidatesAreResolvedAndOnlyRegularFilesCount) {
    test_support::TempDir dir;
    const fs::path shipped = dir.path() / "shipped";
    const fs::path runtime = dir.path() / "runtime";
    // A folder named like the tool is not the tool.
    fs::create_directories(shipped / "ffmpeg");
    const fs::path real = make_program(runtime, "ffmpeg");
    // The runtime folder reached through a link still counts as the runtime folder.
    fs::create_directory_symlink(runtime, dir.path() / "runtime-link");
    const ToolFolders folders{{shipped, dir.path() / "runtime-link"}, dir.path() / "runtime-link"};

    const auto found = locate_tool("ffmpeg", folders.candidates, "");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::canonical(real));
    EXPECT_TRUE(found->is_absolute());
    // The hit is a resolved path while the folders name the link, so the label is right only if
    // both sides are resolved before they are compared.
    EXPECT_EQ(source_label(*found, folders), kSourceRuntime);
}

TEST(MediaTools, RuntimeFolderInUserDataIsFoundAndNamed) {
    if (fs::exists(paths::resource_root() / "ffmpeg")) {
        GTEST_SKIP() << "a shipped ffmpeg folder in the source tree takes precedence";
    }
    test_support::ScopedUserData user_data;
    EXPECT_EQ(ffmpeg_runtime_dir(), user_data.path() / "runtime" / "ffmpeg");
    const fs::path placed = make_program(ffmpeg_runtime_dir(), "ffmpeg");

    // The lookups must agree on one resolved path, whichever of them a caller uses.
    const ToolSource source = ffmpeg_source();
    EXPECT_EQ(source.label, kSourceRuntime);
    EXPECT_EQ(source.path, fs::canonical(placed));
    EXPECT_EQ(find_ffmpeg(), fs::canonical(placed));
    EXPECT_EQ(ensure_ffmpeg(), fs::canonical(placed));
}

TEST(MediaTools, MissingFfmpegIsReportedWithThePlaceToPutIt) {
    test_support::ScopedUserData user_data;
    test_support::TempDir empty;
    test_support::ScopedVariable path("PATH", empty.path().string());
    // With PATH pointing at an empty folder and fresh user data, a hit can only come from a
    // shipped folder.
    if (find_ffmpeg()) {
        GTEST_SKIP() << "a shipped ffmpeg folder in the source tree takes precedence";
    }

    const ToolSource source = ffmpeg_source("ffprobe");
    EXPECT_EQ(source.label, kSourceMissing);
    EXPECT_TRUE(source.path.empty());
    // Probing answers a missing tool with a duration of zero, whereas extraction throws.
    EXPECT_EQ(probe_duration(empty.path() / "any.wav"), 0.0);

    const std::string expected = "ffmpeg is not available. Place ffmpeg/ffprobe in '" +
                                 (user_data.path() / "runtime" / "ffmpeg").string() +
                                 "', or install ffmpeg (https://ffmpeg.org/download.html).";
    try {
        ensure_ffmpeg();
        ADD_FAILURE() << "no error without ffmpeg";
    } catch (const FFmpegMissingError& error) {
        EXPECT_EQ(error.what(), expected);
    }
    // The WAV does not exist either, yet the missing tool is what gets reported.
    EXPECT_THROW(extract_audio(empty.path() / "any.wav"), FFmpegMissingError);
}

}  // namespace
}  // namespace clipwise::media
