#include "core/speech/whisper_models.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"

namespace clipwise::speech {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(WhisperModelTable, QualityMapsToModelAndUnknownTextsToMedium) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fast", "small"}, {"Balanced", "medium"}, {"High Quality", "large-v3"}, {"fast", "medium"},
        {"", "medium"},    {"Better", "medium"},   {"High Quality ", "medium"},
    };
    for (const auto& [quality, model] : cases) {
        EXPECT_EQ(model_for_quality(quality), model) << '"' << quality << '"';
    }
    ASSERT_NE(find_whisper_model("large-v3"), nullptr);
    EXPECT_EQ(find_whisper_model("large-v3")->tier_label, "Better");
    EXPECT_EQ(find_whisper_model("tiny"), nullptr);

    const WhisperModelNotice notice = whisper_model_notice("small");
    EXPECT_EQ(notice.license_url, notice.source + "/blob/main/LICENSE");
    EXPECT_EQ(notice.source.substr(notice.source.size() - 29), "/Systran/faster-whisper-small");
    EXPECT_THROW(whisper_model_notice("tiny"), WhisperModelSetupError);
}

TEST(WhisperModelFolders, FollowTheModelsFolderSettingAndMoveTheCaches) {
    test_support::ScopedUserData user_data;
    const fs::path default_folder = fs::weakly_canonical(user_data.path() / "models");
    EXPECT_EQ(models_dir(), default_folder);
    EXPECT_TRUE(fs::is_directory(default_folder));
    EXPECT_EQ(whisper_model_dir("medium"), default_folder / "whisper" / "medium");

    test_support::write_whisper_model_files(whisper_model_dir("small"));
    EXPECT_TRUE(whisper_model_installed("small"));

    // The user moves the models folder: the model in the old one no longer counts, and the
    // caches follow, overwriting what was inherited.
    ::setenv("HF_HOME", "/somewhere/else", 1);
    test_support::TempDir chosen;
    const fs::path moved = fs::canonical(chosen.path()) / "my models";
    ASSERT_TRUE(settings::set_setting("models_folder", "  " + moved.string() + "  "));
    EXPECT_FALSE(whisper_model_installed("small"));
    EXPECT_EQ(configure_cache_environment(), moved);
    EXPECT_EQ(env("HF_HOME"), (moved / "huggingface").string());
    EXPECT_EQ(env("HF_HUB_CACHE"), (moved / "huggingface" / "hub").string());
    EXPECT_EQ(env("TRANSFORMERS_CACHE"), (moved / "huggingface" / "transformers").string());
    EXPECT_EQ(env("XDG_CACHE_HOME"), (moved / "cache").string());
    EXPECT_EQ(env("HF_HUB_DISABLE_PROGRESS_BARS"), "1");
    for (const char* folder : {"huggingface/hub", "huggingface/transformers", "cache"}) {
        EXPECT_TRUE(fs::is_directory(moved / folder)) << folder;
    }

    // "~" stands for the home folder.
    test_support::TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ASSERT_TRUE(settings::set_setting("models_folder", "~/clipwise models"));
    EXPECT_EQ(models_dir(), fs::canonical(home.path()) / "clipwise models");
    ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(WhisperModelState, ManagedFolderDecidesInstalledAndSource) {
    test_support::ScopedUserData user_data;
    const fs::path folder = whisper_model_dir("medium");

    EXPECT_FALSE(whisper_model_installed("medium"));
    EXPECT_FALSE(resolve_whisper_model_source("medium").folder);
    EXPECT_EQ(resolve_whisper_model_source("medium").model_id, "medium");

    // An interrupted install: companions final, model.bin still partial.
    write_file(folder / "config.json", "{}");
    write_file(folder / "vocabulary.txt", "<|endoftext|>");
    write_file(folder / "model.bin.part", "half");
    EXPECT_FALSE(whisper_model_installed("medium"));
    EXPECT_FALSE(resolve_whisper_model_source("medium").folder);

    test_support::write_whisper_model_files(folder);
    EXPECT_TRUE(whisper_model_installed("medium"));
    EXPECT_EQ(resolve_whisper_model_source("medium").folder, folder);
    EXPECT_FALSE(whisper_model_installed("large-v3"));

    EXPECT_TRUE(remove_whisper_model("medium"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(whisper_model_installed("medium"));
    EXPECT_FALSE(remove_whisper_model("medium"));
}

// A quality counts as installed only when a folder of its own holds a complete model: its
// managed folder, or a copy an earlier version left below the models folder in a folder named
// for it. Names alone (files, folders, stubs, a models folder whose own path names a model)
// never do, or the Start page would stop offering the download and transcription would fail.
TEST(WhisperModelState, OnlyACompleteModelInItsOwnFolderCountsAsInstalled) {
    struct Case {
        const char* what;
        std::vector<std::string> complete;                       // folders holding a complete model
        std::vector<std::pair<std::string, std::string>> files;  // other files and contents
        std::string model_id;
        bool installed;
        std::string folder;  // the folder that makes it installed
    };
    const std::string stub = "weights";
    const std::vector<Case> cases = {
        {"nothing at all", {}, {}, "small", false, ""},
        {"a file named after the model", {}, {{"my small talk.txt", "x"}}, "small", false, ""},
        {"a folder named after the model",
         {},
         {{"old/medium-backup/readme", "x"}},
         "medium",
         false,
         ""},
        {"a stub model.bin in a folder named for the model",
         {},
         {{"large-v3/model.bin", stub},
          {"large-v3/config.json", "{}"},
          {"large-v3/vocabulary.json", "[]"}},
         "large-v3",
         false,
         ""},
        {"a complete model in a folder named for another",
         {"whisper-medium"},
         {},
         "small",
         false,
         ""},
        {"a complete model in a folder whose name only contains the id",
         {"smallville"},
         {},
         "small",
         false,
         ""},
        {"the managed folder with model.bin only",
         {},
         {{"whisper/small/model.bin", std::string(2 * 1024 * 1024, 'w')}},
         "small",
         false,
         ""},
        {"the managed folder without a vocabulary",
         {},
         {{"whisper/small/model.bin", std::string(2 * 1024 * 1024, 'w')},
          {"whisper/small/config.json", "{}"},
          {"whisper/small/vocabulary.txt", ""}},
         "small",
         false,
         ""},
        {"the managed folder, complete", {"whisper/small"}, {}, "small", true, "whisper/small"},
        {"the managed folder with tokenizer.json as its vocabulary",
         {},
         {{"whisper/medium/model.bin", std::string(2 * 1024 * 1024, 'w')},
          {"whisper/medium/config.json", "{}"},
          {"whisper/medium/tokenizer.json", "{}"}},
         "medium",
         true,
         "whisper/medium"},
        {"another model's managed folder", {"whisper/medium"}, {}, "small", false, ""},
        {"the model hub's cache, complete",
         {"huggingface/hub/models--Systran--faster-whisper-small/snapshots/abc"},
         {},
         "small",
         true,
         "huggingface/hub/models--Systran--faster-whisper-small/snapshots/abc"},
        {"the model hub's cache with model.bin only",
         {},
         {{"huggingface/hub/models--Systran--faster-whisper-small/snapshots/abc/model.bin",
           std::string(2 * 1024 * 1024, 'w')}},
         "small",
         false,
         ""},
        {"a folder named the id in another case, complete",
         {"Archive/LARGE-V3"},
         {},
         "large-v3",
         true,
         "Archive/LARGE-V3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ScopedUserData user_data;
        const fs::path root = models_dir();
        for (const auto& folder : c.complete) {
            test_support::write_whisper_model_files(root / folder);
        }
        for (const auto& [file, bytes] : c.files) {
            write_file(root / file, bytes);
        }
        EXPECT_EQ(whisper_model_installed(c.model_id), c.installed);
        const auto managed = resolve_whisper_model_source(c.model_id).folder;
        const auto cached = find_cached_whisper_model(c.model_id);
        EXPECT_EQ(is_model_downloaded(c.model_id), cached.has_value());
        if (c.folder.empty()) {
            EXPECT_FALSE(managed);
            EXPECT_FALSE(cached);
        } else if (c.folder.rfind("whisper/", 0) == 0) {
            EXPECT_EQ(managed, root / c.folder);
        } else {
            EXPECT_EQ(cached, root / c.folder);
        }
        // Removal never touches a copy outside the managed folder.
        remove_whisper_model(c.model_id);
        for (const auto& [file, bytes] : c.files) {
            if (file.rfind("whisper/", 0) != 0) {
                EXPECT_TRUE(fs::exists(root / file)) << file;
            }
        }
    }
}

// The path of the models folder itself never names a model: one kept in a folder called
// "small models" holds no "small" model until one is put there.
TEST(WhisperModelState, TheModelsFolderOwnPathNamesNoModel) {
    test_support::ScopedUserData user_data;
    test_support::TempDir chosen;
    const fs::path folder = fs::canonical(chosen.path()) / "whisper-small models";
    ASSERT_TRUE(settings::set_setting("models_folder", folder.string()));
    test_support::write_whisper_model_files(folder / "backup" / "model");
    for (const char* model_id : {"small", "medium", "large-v3"}) {
        EXPECT_FALSE(whisper_model_installed(model_id)) << model_id;
    }
}

TEST(WhisperRuntime, ComputesOnThisComputerWithoutCuda) {
    // The runtime is linked and has a matrix-product backend; this build has no CUDA.
    EXPECT_TRUE(whisper_engine_available());
    EXPECT_FALSE(cuda_available());
    EXPECT_GT(free_disk_space(fs::temp_directory_path()), 0u);
    // A folder that does not exist yet is asked about through its nearest existing parent.
    EXPECT_GT(free_disk_space(fs::temp_directory_path() / "not" / "there"), 0u);
}

}  // namespace
}  // namespace clipwise::speech
