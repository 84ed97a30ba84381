#include "core/speech/whisper_models.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "test_support/temp_dir.h"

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

    write_file(whisper_model_dir("small") / "model.bin");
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
    write_file(folder / "model.bin.part", "half");
    EXPECT_FALSE(whisper_model_installed("medium"));
    EXPECT_FALSE(resolve_whisper_model_source("medium").folder);

    write_file(folder / "model.bin", "whole");
    EXPECT_TRUE(whisper_model_installed("medium"));
    EXPECT_EQ(resolve_whisper_model_source("medium").folder, folder);
    EXPECT_FALSE(whisper_model_installed("large-v3"));

    EXPECT_TRUE(remove_whisper_model("medium"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(whisper_model_installed("medium"));
    EXPECT_FALSE(remove_whisper_model("medium"));
}

TEST(WhisperLegacyCache, FindsCopiesOutsideTheManagedFolderOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative to the models folder
        std::string model_id;
        bool present;
        std::string loadable_folder;  // expected cached folder with model.bin, empty: none
    };
    const std::vector<Case> cases = {
        {"hub cache layout",
         {"huggingface/hub/models--Systran--faster-whisper-small/snapshots/abc/model.bin"},
         "small",
         true,
         "huggingface/hub/models--Systran--faster-whisper-small/snapshots/abc"},
        {"other model's cache",
         {"huggingface/hub/models--Systran--faster-whisper-small/x"},
         "medium",
         false,
         ""},
        {"folder named after the model, no model file",
         {"old/medium-backup/readme"},
         "medium",
         true,
         ""},
        {"model file under a path that names the model in another case",
         {"Archive/LARGE-V3/model.bin"},
         "large-v3",
         true,
         "Archive/LARGE-V3"},
        {"managed folder and its partials are not legacy copies",
         {"whisper/small/model.bin", "whisper/medium/model.bin.part"},
         "small",
         false,
         ""},
        {"nothing at all", {}, "small", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ScopedUserData user_data;
        const fs::path root = models_dir();
        for (const auto& file : c.files) {
            write_file(root / file);
        }
        EXPECT_EQ(is_model_downloaded(c.model_id), c.present);
        const auto cached = find_cached_whisper_model(c.model_id);
        if (c.loadable_folder.empty()) {
            EXPECT_FALSE(cached);
        } else {
            EXPECT_EQ(cached, root / c.loadable_folder);
        }
        // Removal never touches a legacy copy.
        remove_whisper_model(c.model_id);
        for (const auto& file : c.files) {
            if (file.rfind("whisper/", 0) != 0) {
                EXPECT_TRUE(fs::exists(root / file)) << file;
            }
        }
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
