/*
 * Checks the catalogue of downloadable text models, the folders their files live in, the test for
 * a plausible model file, and the removal of older Qwen2.5 models. The folder tests run inside a
 * ScopedUserData directory, since model paths follow the user data folder until the models_folder
 * setting names another one. The cleanup test builds a tree of legacy, current, nested and linked
 * files, compares the scan with it, then runs the cleanup and compares what was deleted.
 * Undeletable must stay alive across that cleanup and be destroyed before the user data folder, so
 * that the temporary tree can be removed again.
 */
#include "core/generation/text_models.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

TEST(TextModelCatalogue, EntriesAndLookup) {
    ASSERT_EQ(MODELS.size(), 2u);
    EXPECT_EQ(get_model().model_id, "qwen3-4b");
    EXPECT_EQ(get_model("").model_id, "qwen3-4b");
    // This id has no catalogue entry, so the lookup falls back to the default model instead of
    // failing.
    EXPECT_EQ(get_model("qwen2.5-7b").model_id, "qwen3-4b");
    EXPECT_EQ(get_model("qwen3-8b").display_name, "Qwen3-8B Premium (Q4_K_M)");

    // The 40 hex digits demand a link pinned to a commit, so a branch name such as main does not
    // match. The \1 repeats the captured 4 or 8 and ties the file name to the repository of the
    // same model.
    const std::regex url(
        R"(https://[a-z.]+/Qwen/Qwen3-(4|8)B-GGUF/resolve/[0-9a-f]{40}/Qwen3-\1B-Q4_K_M\.gguf\?download=true)");
    const std::regex licence(R"(https://[a-z.]+/Qwen/Qwen3-(4|8)B-GGUF/blob/[0-9a-f]{40}/LICENSE)");
    for (const auto& model : MODELS) {
        EXPECT_TRUE(std::regex_match(model.url, url)) << model.url;
        EXPECT_TRUE(std::regex_match(model.license_url, licence)) << model.license_url;
        EXPECT_TRUE(model.downloadable());
        EXPECT_EQ(model.license_text_path, "licenses/Apache-2.0.txt");
    }
    EXPECT_EQ(get_model("qwen3-4b").size_bytes, 2'497'280'256);
    EXPECT_EQ(get_model("qwen3-8b").size_bytes, 5'027'783'488);
    EXPECT_EQ(get_model("qwen3-8b").min_ram_gb, 16);
    EXPECT_EQ(get_model("qwen3-8b").tier, "premium");

    // The entry is copied, so the catalogue keeps its values. A checksum one character short is
    // enough to make a model not downloadable, and so is an empty url.
    TextModel incomplete = get_model();
    incomplete.sha256.pop_back();
    EXPECT_FALSE(incomplete.downloadable());
    incomplete = get_model();
    incomplete.url.clear();
    EXPECT_FALSE(incomplete.downloadable());
}

TEST(TextModelFolders, FollowTheModelsFolderSettingAndCreateOnlyWhenAsked) {
    test_support::ScopedUserData user_data;
    const fs::path default_text = user_data.path() / "models" / "text";
    // Asking with false only computes the path; the next check shows that not even the parent
    // folder was made. weakly_canonical accepts a path whose last parts are missing, where
    // canonical would fail.
    EXPECT_EQ(text_models_dir(false), fs::weakly_canonical(default_text));
    EXPECT_FALSE(fs::exists(user_data.path() / "models"));
    EXPECT_EQ(model_path(), default_text / "qwen3-4b" / "qwen3-4b-q4_k_m.gguf");
    EXPECT_FALSE(is_model_installed(get_model()));
    // This call creates the folder, so it has to come after the check that nothing exists yet.
    EXPECT_TRUE(fs::is_directory(text_models_dir(true)));

    test_support::TempDir chosen;
    // The blanks around the path show that the setting is trimmed before use.
    ASSERT_TRUE(settings::set_setting("models_folder", "  " + chosen.path().string() + "  "));
    EXPECT_EQ(model_path(get_model("qwen3-8b")),
              fs::canonical(chosen.path()) / "text" / "qwen3-8b" / "qwen3-8b-q4_k_m.gguf");
}

TEST(TextModelValidity, SizeAndMagic) {
    test_support::TempDir temp;
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t expected_size;
        bool valid;
    };
    // With the four magic bytes in front, this body makes a file of exactly MIN_MODEL_BYTES;
    // substr(1) drops one x and gives the largest size that is still refused.
    const std::string body(MIN_MODEL_BYTES - 4, 'x');
    // An expected size of 0 means that no size is pinned, so the minimum and the magic decide.
    // Otherwise the size must match exactly.
    const std::vector<Case> cases = {
        {"exactly the minimum", "GGUF" + body, 0, true},
        {"one byte below the minimum", "GGUF" + body.substr(1), 0, false},
        {"wrong magic", "GGUG" + body, 0, false},
        {"matching pinned size", "GGUF" + body, MIN_MODEL_BYTES, true},
        {"one byte short of the pinned size", "GGUF" + body, MIN_MODEL_BYTES + 1, false},
    };
    for (const auto& c : cases) {
        const fs::path file = temp.path() / "model.gguf";
        test_support::write_bytes(file, c.bytes);
        EXPECT_EQ(model_file_is_plausible(file, c.expected_size), c.valid) << c.what;
    }
    // A directory and a missing path give false rather than an exception.
    EXPECT_FALSE(model_file_is_plausible(temp.path(), 0));
    EXPECT_FALSE(model_file_is_plausible(temp.path() / "absent", 0));
}

TEST(LegacyModels, NamePattern) {
    // The match ignores case, may begin inside the name, and allows a dot, underscore, hyphen or
    // nothing between the 2 and the 5.
    for (const char* name : {"qwen2.5-7b-instruct-q4_k_m.gguf", "Qwen25", "QWEN2_5", "x-qwen2-5"}) {
        EXPECT_TRUE(is_legacy_qwen25_name(name)) << name;
    }
    // Here the 5 is missing, two separators follow each other, or a separator stands before the 2.
    for (const char* name : {"qwen3-4b", "qwen2", "qwen2..5", "qwen-2.5", "qwen35"}) {
        EXPECT_FALSE(is_legacy_qwen25_name(name)) << name;
    }
}

// Makes `folder` impossible to delete: an immutable file inside it (which stops even the
// superuser), or, without that, a folder without write permission.
class Undeletable {
public:
    explicit Undeletable(const fs::path& folder) : file_(folder / "locked.bin") {
        test_support::write_bytes(file_, "locked");
        if (set_immutable(true)) {
            immutable_ = true;
        } else if (::geteuid() != 0) {
            // Deleting an entry needs write permission on its folder, so locked.bin stays and the
            // folder cannot be emptied. The superuser bypasses permission bits, which is why this
            // step is left out for that user.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        folder_ = folder;
    }
    // Both locks are undone so that the temporary folder can be deleted later. The error_code
    // overload keeps a failure from throwing out of the destructor.
    ~Undeletable() {
        if (immutable_) {
            set_immutable(false);
        }
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    bool works() const { return immutable_ || ::geteuid() != 0; }

private:
    // Reads the current flags and writes them back with only the immutable bit changed, so the
    // other attributes survive. Returns false if the file cannot be opened or either ioctl fails,
    // for example without the needed privilege.
    bool set_immutable(bool on) {
        // Read access is enough for these ioctls, and a file that is already immutable could not
        // be opened for writing.
        int fd = ::open(file_.c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    fs::path file_;
    fs::path folder_;
    bool immutable_ = false;
};

TEST(LegacyModels, CleanupDeletesOnlyDirectLegacyChildren) {
    test_support::ScopedUserData user_data;
    test_support::TempDir outside;
    const fs::path text = text_models_dir(true);
    test_support::write_bytes(text / "qwen2.5-7b-instruct-q4_k_m.gguf", "old");
    test_support::write_bytes(text / "Qwen25" / "model.gguf", "old");
    test_support::write_bytes(text / "qwen3-4b" / "qwen3-4b-q4_k_m.gguf", "current");
    // A legacy name one level too deep: only direct children of the text folder are candidates, so
    // this file must survive.
    test_support::write_bytes(text / "qwen3-4b" / "qwen2.5-nested.gguf", "deeper");
    test_support::write_bytes(outside.path() / "qwen2.5-elsewhere.gguf", "not ours");
    fs::create_symlink(outside.path() / "qwen2.5-elsewhere.gguf", text / "qwen2_5-link.gguf");
    fs::create_directories(text / "QWEN2-5-locked");
    Undeletable locked(text / "QWEN2-5-locked");

    // The order ignores case and follows the character after qwen2: hyphen, dot, 5, underscore.
    // Plain byte order would put Qwen25 before qwen2.5.
    EXPECT_EQ(
        legacy_qwen25_paths(),
        (std::vector<fs::path>{text / "QWEN2-5-locked", text / "qwen2.5-7b-instruct-q4_k_m.gguf",
                               text / "Qwen25", text / "qwen2_5-link.gguf"}));

    const LegacyCleanup result = cleanup_legacy_qwen25_models();
    // The link was listed by the scan but is not among the deleted paths, and its target outside
    // must stay as well.
    EXPECT_EQ(result.deleted,
              (std::vector<std::string>{(text / "qwen2.5-7b-instruct-q4_k_m.gguf").string(),
                                        (text / "Qwen25").string()}));
    EXPECT_FALSE(fs::exists(text / "Qwen25"));
    EXPECT_TRUE(fs::exists(text / "qwen3-4b" / "qwen2.5-nested.gguf"));
    EXPECT_TRUE(fs::exists(outside.path() / "qwen2.5-elsewhere.gguf"));
    if (locked.works()) {
        ASSERT_EQ(result.warnings.size(), 1u);
        EXPECT_TRUE(result.warnings[0].starts_with("Could not delete legacy Qwen2.5 model '" +
                                                   (text / "QWEN2-5-locked").string() + "': "))
            << result.warnings[0];
    }
}

TEST(LegacyModels, NothingToDoWithoutTheTextFolder) {
    test_support::ScopedUserData user_data;
    EXPECT_TRUE(legacy_qwen25_paths().empty());
    // Neither call may create the folder; a missing one simply means an empty result without a
    // warning.
    const LegacyCleanup result = cleanup_legacy_qwen25_models();
    EXPECT_TRUE(result.deleted.empty() && result.warnings.empty());
    EXPECT_FALSE(fs::exists(user_data.path() / "models"));
}

}  // namespace
}  // namespace clipwise::generation
