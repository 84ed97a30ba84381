// Where a packaged Windows build keeps user data: beside the executable when that folder takes
// writes, else below %LOCALAPPDATA%, %APPDATA% or the user's profile, whatever characters
// those names hold.
#include "core/base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "test_support/scoped_variable.h"
#include "test_support/temp_dir.h"

namespace clipwise::paths {
namespace {

namespace fs = std::filesystem;

// Keeps the portable folder beside this program out of use: a regular file holds its name.
class PortableFolderBlocked {
public:
    PortableFolderBlocked() : path_(platform::executable_path().parent_path() / "user_data") {
        fs::remove_all(path_);
        std::ofstream(path_) << "not a folder";
    }
    ~PortableFolderBlocked() { fs::remove(path_); }
    PortableFolderBlocked(const PortableFolderBlocked&) = delete;
    PortableFolderBlocked& operator=(const PortableFolderBlocked&) = delete;

private:
    fs::path path_;
};

TEST(WindowsUserData, PortableFolderBesideTheProgramComesFirst) {
    ASSERT_TRUE(is_packaged_build());
    const fs::path portable = platform::executable_path().parent_path() / "user_data";
    fs::remove_all(portable);
    EXPECT_EQ(user_data_dir(), portable);
    EXPECT_TRUE(fs::is_directory(portable));
    EXPECT_FALSE(fs::exists(portable / ".write_test"));
    EXPECT_EQ(sub_user_dir("logs"), portable / "logs");
    fs::remove_all(portable);
}

TEST(WindowsUserData, FallsBackToLocalAppDataThenAppDataThenTheProfile) {
    test_support::TempDir dir;
    const fs::path local = dir.path() / paths::from_utf8("Zoë\\AppData\\Local 東京");
    const fs::path roaming = dir.path() / paths::from_utf8("Zoë\\AppData\\Roaming");
    const fs::path profile = dir.path() / paths::from_utf8("Zoë");
    PortableFolderBlocked blocked;
    test_support::ScopedVariable profile_variable("USERPROFILE", to_utf8(profile));
    {
        test_support::ScopedVariable local_variable("LOCALAPPDATA", to_utf8(local));
        test_support::ScopedVariable roaming_variable("APPDATA", to_utf8(roaming));
        const fs::path chosen = user_data_dir();
        EXPECT_EQ(chosen, local / "CorvaneClipwise" / "user_data");
        EXPECT_TRUE(fs::is_directory(chosen));
        EXPECT_EQ(sub_user_dir("models"), chosen / "models");
        EXPECT_TRUE(fs::is_directory(local / L"CorvaneClipwise" / L"user_data" / L"models"));
    }
    {
        test_support::ScopedVariable local_variable("LOCALAPPDATA", "");
        test_support::ScopedVariable roaming_variable("APPDATA", to_utf8(roaming));
        EXPECT_EQ(user_data_dir(), roaming / "CorvaneClipwise" / "user_data");
    }
    {
        test_support::ScopedVariable local_variable("LOCALAPPDATA", "");
        test_support::ScopedVariable roaming_variable("APPDATA", "");
        EXPECT_EQ(user_data_dir(), profile / "CorvaneClipwise" / "user_data");
    }
}

}  // namespace
}  // namespace clipwise::paths
