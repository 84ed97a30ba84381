/*
 * Checks how paths become UTF-8 text and back, and how the folders for user data, its sub-folders
 * and the assets are chosen. The tests of the choice fill a UserDataContext by hand and pass it to
 * choose_user_data_dir, with candidate folders below a temporary folder, so the result follows
 * from the fields set. The sub-folder test works on the current user data folder instead, and
 * needs its ScopedUserData object alive before it asks for a path.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/errors.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "test_support/temp_dir.h"

namespace clipwise::paths {
namespace {

namespace fs = std::filesystem;

// A default-constructed iterator is the end iterator, so equality means that the first step found
// no entry. A missing folder throws here instead of counting as empty.
bool folder_is_empty(const fs::path& dir) {
    return fs::directory_iterator(dir) == fs::directory_iterator();
}

TEST(Paths, PathsBecomeUtf8TextAndBack) {
    test_support::TempDir dir;
    // The emoji lies outside the 16-bit range: four bytes in UTF-8 but two units in a QString.
    for (const std::string name : {"plain.txt", "Jürgen Müller", "Видео", "视频 1", "🎬 clip.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / from_utf8(name);
        EXPECT_EQ(to_utf8(path.filename()), name);
        EXPECT_EQ(from_utf8(to_utf8(path)), path);
        // The same text as the Qt conversion gives, and a file made under that name is found.
        EXPECT_EQ(to_utf8(path), platform::to_qstring(path).toStdString());
        // The unnamed stream is closed at the end of the statement, so the file exists before the
        // next line looks for it.
        std::ofstream(path) << "x";
        EXPECT_TRUE(fs::is_regular_file(platform::to_path(QString::fromStdString(to_utf8(path)))));
    }
}

TEST(Paths, DevelopmentRunUsesSourceTreeOrOverride) {
    test_support::TempDir dir;
    UserDataContext context;
    context.packaged = false;
    context.source_root = dir.path() / "src";
    // The test does not create "src", so the call has to make the missing parent too.
    EXPECT_EQ(choose_user_data_dir(context), dir.path() / "src" / "user_data");
    EXPECT_TRUE(fs::is_directory(dir.path() / "src" / "user_data"));

    // The override is taken as it stands, without "user_data" added, and wins although source_root
    // is still set.
    context.development_override = dir.path() / "elsewhere";
    EXPECT_EQ(choose_user_data_dir(context), dir.path() / "elsewhere");
}

TEST(Paths, PackagedBuildPrefersPortableFolderAndRemovesProbe) {
    test_support::TempDir dir;
    UserDataContext context;
    context.packaged = true;
    context.executable_dir = dir.path() / "app";
    // Usable as well, so the result shows a preference for the portable folder and not just the
    // last one left.
    context.local_app_data = dir.path() / "local";
    const auto chosen = choose_user_data_dir(context);
    EXPECT_EQ(chosen, dir.path() / "app" / "user_data");
    EXPECT_TRUE(folder_is_empty(chosen)) << "the write probe must not be left behind";
}

TEST(Paths, PackagedBuildFallsBackInOrderWhenPortableFolderIsUnusable) {
    test_support::TempDir dir;
    // A regular file where the executable's folder should be makes the portable folder
    // impossible to create, for every user including root.
    const auto blocked = dir.path() / "blocked";
    { std::ofstream(blocked) << "x"; }
    UserDataContext context;
    context.packaged = true;
    context.executable_dir = blocked;
    context.home = dir.path() / "home";

    // Both are set, so the local folder must win. The steps below take away the winner to uncover
    // the next candidate.
    context.local_app_data = dir.path() / "local";
    context.app_data = dir.path() / "roaming";
    EXPECT_EQ(choose_user_data_dir(context),
              dir.path() / "local" / "CorvaneClipwise" / "user_data");

    context.local_app_data.reset();
    EXPECT_EQ(choose_user_data_dir(context),
              dir.path() / "roaming" / "CorvaneClipwise" / "user_data");

    context.app_data.reset();
    const auto chosen = choose_user_data_dir(context);
    EXPECT_EQ(chosen, dir.path() / "home" / "CorvaneClipwise" / "user_data");
    EXPECT_TRUE(fs::is_directory(chosen));
}

TEST(Paths, FallbackThatCannotBeCreatedIsAnError) {
    test_support::TempDir dir;
    const auto blocked = dir.path() / "blocked";
    { std::ofstream(blocked) << "x"; }
    UserDataContext context;
    context.packaged = true;
    context.executable_dir = blocked;
    context.local_app_data = blocked;
    // Both folders would lie below a regular file, so the call has to throw instead of returning a
    // path that cannot be used.
    EXPECT_THROW(choose_user_data_dir(context), Error);
}

TEST(Paths, WritableProbe) {
    test_support::TempDir dir;
    EXPECT_TRUE(is_writable_dir(dir.path() / "new" / "deep"));
    EXPECT_FALSE(fs::exists(dir.path() / "new" / "deep" / ".write_test"));
    { std::ofstream(dir.path() / "file") << "x"; }
    // A regular file in the way gives false and not an exception, unlike sub_user_dir, which
    // throws for a taken name.
    EXPECT_FALSE(is_writable_dir(dir.path() / "file"));
}

TEST(Paths, SubFoldersFollowTheCurrentUserDataFolder) {
    test_support::ScopedUserData user_data;
    EXPECT_EQ(user_data_dir(), user_data.path());
    const auto logs = sub_user_dir("logs");
    EXPECT_EQ(logs, user_data.path() / "logs");
    EXPECT_TRUE(fs::is_directory(logs));
    { std::ofstream(user_data.path() / "taken") << "x"; }
    EXPECT_THROW(sub_user_dir("taken"), Error);
}

TEST(Paths, ResourceRootHoldsTheAssets) {
    EXPECT_EQ(app_root(), resource_root());
    EXPECT_EQ(assets_dir(), resource_root() / "app" / "assets");
    // The comparisons above would hold for a root that does not exist; this one ties it to a real
    // folder.
    EXPECT_TRUE(fs::is_directory(resource_root() / "app"));
}

}  // namespace
}  // namespace clipwise::paths
