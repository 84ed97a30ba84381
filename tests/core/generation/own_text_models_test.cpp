#include "core/generation/own_text_models.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/generation/gguf_file.h"
#include "core/net/file_digest.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

TEST(OwnTextModels, ARealModelIsInspectedRememberedAndForgottenWithoutDeletion) {
    const fs::path model_file = CLIPWISE_TEST_SMOLLM2_GGUF;
    ASSERT_TRUE(fs::exists(model_file));
    test_support::TempDir dir;
    // Picked through a link: the record names the file itself.
    fs::create_symlink(model_file, dir.path() / "my-model.gguf");
    const OwnTextModel own = inspect_own_text_model(dir.path() / "my-model.gguf");
    EXPECT_EQ(own.path, fs::canonical(model_file));
    EXPECT_EQ(own.name, model_file.filename().string());
    EXPECT_EQ(own.size_bytes, static_cast<std::int64_t>(fs::file_size(model_file)));
    EXPECT_EQ(own.sha256, net::sha256_file(model_file));
    EXPECT_EQ(own.architecture, "llama");
    const TextModel as_model = own.as_text_model();
    EXPECT_EQ(as_model.model_id, "own-" + own.sha256.substr(0, 12));
    EXPECT_EQ(as_model.display_name, own.name);
    EXPECT_FALSE(as_model.downloadable());

    json::Json settings = {{"language", "de"}};
    remember_own_text_model(settings, own);
    remember_own_text_model(settings, own);  // the same path once
    OwnTextModel other = own;
    other.path = dir.path() / "other.gguf";
    remember_own_text_model(settings, other);
    // Through the stored text, as the settings file keeps it.
    const json::Json stored = *json::parse(json::dump(settings));
    const auto listed = own_text_models(stored);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(json::dump(listed[0].to_json()), json::dump(own.to_json()));
    EXPECT_EQ(listed[1].path, other.path);

    EXPECT_TRUE(forget_own_text_model(settings, own.path));
    EXPECT_FALSE(forget_own_text_model(settings, own.path));
    ASSERT_EQ(own_text_models(settings).size(), 1u);
    EXPECT_TRUE(fs::exists(model_file));
    EXPECT_EQ(settings["language"], "de");
}

TEST(OwnTextModels, AFileThatIsNoModelIsRefusedAndStoredJunkIsSkipped) {
    test_support::TempDir dir;
    write_file_atomic(dir.path() / "notes.gguf", "These are notes, not a model.");
    EXPECT_THROW(inspect_own_text_model(dir.path() / "notes.gguf"), GgufFileError);

    const json::Json settings = *json::parse(R"({"local_ai_own_models": [
        "text", {"path": "/m/a.gguf"}, {"sha256": "ab"},
        {"path": "/m/b.gguf", "sha256": "0123456789012345678901234567890123456789012345678901234567890123",
         "size_bytes": "big", "name": 7}]})");
    const auto listed = own_text_models(settings);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, fs::path("/m/b.gguf"));
    EXPECT_EQ(listed[0].size_bytes, 0);
    EXPECT_EQ(listed[0].name, "");
    EXPECT_TRUE(own_text_models(json::Json::array()).empty());
    EXPECT_TRUE(own_text_models(*json::parse(R"({"local_ai_own_models": 3})")).empty());
}

}  // namespace
}  // namespace clipwise::generation
