/*
 * Checks when a folder of diarization models counts as installed, and where that folder lies. The
 * fixture writes two small files, derives a manifest from their bytes and records it in a receipt;
 * its tests then change one file or the receipt and ask models_valid again, with and without
 * hashing. The remaining tests redirect the user data folder, link in the generated models and
 * follow the install path through the models_folder setting, the setup plan and the availability
 * check.
 */
#include "core/speech/diarization_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/json_io.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/net/file_digest.h"
#include "core/speech/diarization_setup.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

// A small set of two files with its own manifest, installed with a receipt.
class ModelFolder : public ::testing::Test {
protected:
    // The manifest is derived from the bytes just written, so the set starts out valid for both
    // checks. The receipt comes last because it records the finished manifest.
    void SetUp() override {
        for (const auto& [name, bytes] : contents_) {
            std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
            manifest_.push_back(
                {name, static_cast<std::int64_t>(bytes.size()), net::sha256_hex(bytes)});
        }
        write_diarization_receipt(dir_.path(), manifest_);
    }

    // Replaces the receipt and leaves the model files alone, so a failing check afterwards can be
    // blamed on the receipt.
    void write_receipt(const json::Json& receipt) {
        json::write_file(dir_.path() / kDiarizationReceiptName, receipt);
    }

    test_support::TempDir dir_;
    // The texts are 11 and 12 bytes long, the sizes that the receipt test spells out.
    std::vector<std::pair<std::string, std::string>> contents_{{"a.onnx", "first model"},
                                                               {"b.txt", "licence text"}};
    std::vector<InstalledFile> manifest_;
};

TEST_F(ModelFolder, ReceiptHasTheRecordedForm) {
    const auto receipt = json::parse(*json::read_text_file(dir_.path() / kDiarizationReceiptName));
    ASSERT_TRUE(receipt);
    // Compares a fresh dump of the parsed receipt, so fields, value types and key order are
    // pinned, but not the whitespace on disk. The expected order is not alphabetical; it must
    // survive both parsing and dumping.
    EXPECT_EQ(json::dump(*receipt),
              "{\n  \"schema\": 1,\n  \"runtime\": \"sherpa-onnx==1.13.3\",\n  \"model\": "
              "\"sherpa-onnx Pyannote 3.0 + 3D-Speaker ERes2Net\",\n  \"files\": {\n    "
              "\"a.onnx\": {\n      \"size\": 11,\n      \"sha256\": \"" +
                  net::sha256_hex("first model") +
                  "\"\n    },\n    \"b.txt\": {\n      \"size\": 12,\n      \"sha256\": \"" +
                  net::sha256_hex("licence text") + "\"\n    }\n  }\n}");
}

TEST_F(ModelFolder, QuickCheckComparesSizesAndTheFullCheckDigests) {
    EXPECT_TRUE(models_valid(dir_.path(), false, manifest_));
    EXPECT_TRUE(models_valid(dir_.path(), true, manifest_));

    // Same size, other bytes: only hashing notices.
    std::ofstream(dir_.path() / "a.onnx", std::ios::binary) << "first MODEL";
    // Both texts are 11 bytes long, so the size in the manifest still matches.
    EXPECT_TRUE(models_valid(dir_.path(), false, manifest_));
    EXPECT_FALSE(models_valid(dir_.path(), true, manifest_));

    // A truncated file fails both.
    std::ofstream(dir_.path() / "a.onnx", std::ios::binary) << "first";
    // Now 5 bytes stand against the 11 in the manifest, which the quick check can see without
    // hashing.
    EXPECT_FALSE(models_valid(dir_.path(), false, manifest_));

    std::filesystem::remove(dir_.path() / "a.onnx");
    // A file that is gone makes the set invalid; it does not raise an error.
    EXPECT_FALSE(models_valid(dir_.path(), false, manifest_));
}

TEST_F(ModelFolder, AReceiptOfAnotherKindMakesTheSetInvalid) {
    const json::Json good =
        json::parse(*json::read_text_file(dir_.path() / kDiarizationReceiptName)).value();
    // Works on a copy of the valid receipt, so each case built with it differs from a good one in
    // a single key.
    auto with = [&](const char* key, json::Json value) {
        json::Json receipt = good;
        receipt[key] = std::move(value);
        return receipt;
    };
    // The text "1" must be refused although it reads like the valid number 1, so the type of the
    // schema counts as well as its value.
    const std::vector<std::pair<const char*, json::Json>> cases{
        {"another runtime version", with("runtime", "sherpa-onnx==1.12.0")},
        {"another schema", with("schema", 2)},
        {"schema as text", with("schema", "1")},
        {"no runtime",
         [&] {
             json::Json receipt = good;
             receipt.erase("runtime");
             return receipt;
         }()},
        {"not an object", json::Json::array({1})},
    };
    for (const auto& [name, receipt] : cases) {
        write_receipt(receipt);
        EXPECT_FALSE(models_valid(dir_.path(), false, manifest_)) << name;
    }
    // A receipt that cannot be parsed, and below one that does not exist, must give false and not
    // an exception.
    std::ofstream(dir_.path() / kDiarizationReceiptName) << "{not json";
    EXPECT_FALSE(models_valid(dir_.path(), false, manifest_));
    std::filesystem::remove(dir_.path() / kDiarizationReceiptName);
    EXPECT_FALSE(models_valid(dir_.path(), false, manifest_));
}

// The generated test models, linked into the install folder with a receipt for the pinned
// manifest: the quick check compares sizes, and the test models have exactly the pinned sizes
// (their digests differ).
std::filesystem::path install_test_models() {
    // The folder has to exist before links can be placed in it. create_symlink throws if a name is
    // already taken, so this helper works once per install folder.
    const auto dir = diarization_model_dir(/*create=*/true);
    for (const auto& file : diarization_manifest()) {
        std::filesystem::create_symlink(
            std::filesystem::path(CLIPWISE_TEST_DIARIZATION_MODELS) / file.name, dir / file.name);
    }
    write_diarization_receipt(dir, diarization_manifest());
    return dir;
}

TEST(DiarizationModels, InstallFolderAndAvailability) {
    // Must be in place before the first path is asked for, since the default install folder lies
    // below the user data folder.
    test_support::ScopedUserData user_data;
    EXPECT_EQ(diarization_model_dir(), user_data.path() / "models" / "diarization" / "sherpa-onnx");
    // Asking for the path without create leaves the disk untouched.
    EXPECT_FALSE(std::filesystem::exists(diarization_model_dir()));
    EXPECT_TRUE(runtime_available());
    // The runtime is present here and the models are not, so the runtime alone does not make
    // advanced diarization available.
    EXPECT_FALSE(advanced_diarization_available());

    const auto dir = install_test_models();
    EXPECT_TRUE(advanced_diarization_available());
    // The full check fails while the set counts as available, so availability rests on the quick
    // check: sizes and receipt, without hashing.
    EXPECT_FALSE(models_valid(dir, /*full_hash=*/true));
}

TEST(DiarizationModels, FollowTheModelsFolderSetting) {
    test_support::ScopedUserData user_data;
    test_support::TempDir chosen;
    // toStdString gives UTF-8, the form in which the setting receives the path.
    ASSERT_TRUE(
        settings::set_setting("models_folder", platform::to_qstring(chosen.path()).toStdString()));
    // The expected paths start from the resolved folder because the lookups return resolved paths,
    // which may be spelled differently from the temporary folder's own.
    const auto root = paths::resolve_user_path(chosen.path());
    const auto install = root / "diarization" / "sherpa-onnx";
    EXPECT_EQ(diarization_root_dir(), root / "diarization");
    EXPECT_EQ(diarization_model_dir(), install);
    // The installer downloads, locks and installs there too.
    const auto plan = pinned_diarization_setup();
    // models_dir is the chosen root itself; install_dir adds diarization/sherpa-onnx to it.
    EXPECT_EQ(plan.models_dir, root);
    EXPECT_EQ(install_dir(plan), install);

    // A set installed in the chosen folder is the one found; the user-data models folder is
    // never created.
    EXPECT_EQ(install_test_models(), install);
    EXPECT_TRUE(advanced_diarization_available());
    EXPECT_FALSE(std::filesystem::exists(user_data.path() / "models"));

    // Back to the default folder: the set in the chosen folder is no longer seen.
    ASSERT_TRUE(settings::set_setting("models_folder", ""));
    EXPECT_EQ(diarization_model_dir(), paths::resolve_user_path(user_data.path()) / "models" /
                                           "diarization" / "sherpa-onnx");
    // The linked set is still on disk in the chosen folder, and the same call returned true a
    // moment ago. The answer therefore has to follow the setting on each call and cannot be kept
    // from an earlier one.
    EXPECT_FALSE(advanced_diarization_available());
}

}  // namespace
}  // namespace clipwise::speech
