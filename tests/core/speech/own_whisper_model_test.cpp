#include "core/speech/own_whisper_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/base/atomic_file.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

namespace fs = std::filesystem;

const fs::path kTinyModel = CLIPWISE_TEST_WHISPER_MODEL_DIR;

// A copy of the tiny model in `folder`, the large weights linked rather than copied.
void copy_tiny_model(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(kTinyModel)) {
        if (entry.path().filename() == "model.bin") {
            fs::create_symlink(entry.path(), folder / "model.bin");
        } else {
            fs::copy_file(entry.path(), folder / entry.path().filename());
        }
    }
}

TEST(OwnWhisperModel, ARealFolderPassesAndLoads) {
    ASSERT_TRUE(fs::exists(kTinyModel / "model.bin")) << "the set-up installs tiny.en";
    const OwnWhisperModel model = check_whisper_model_folder(kTinyModel);
    EXPECT_EQ(model.name, "tiny.en");
    EXPECT_TRUE(model.folder.is_absolute());
    EXPECT_EQ(model.model_bytes, fs::file_size(kTinyModel / "model.bin"));
}

TEST(OwnWhisperModel, BrokenFoldersAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* reason;
    };
    const auto weights_of = [](const fs::path& folder, const std::string& bytes) {
        fs::remove(folder / "model.bin");
        write_file_atomic(folder / "model.bin", bytes);
    };
    const Case cases[] = {
        {"no model.bin", [](const fs::path& f) { fs::remove(f / "model.bin"); },
         "model.bin is missing"},
        {"placeholder model.bin", [&](const fs::path& f) { weights_of(f, "0123"); },
         "model.bin holds only 4 bytes"},
        {"no config.json", [](const fs::path& f) { fs::remove(f / "config.json"); },
         "no config.json"},
        {"config.json a list",
         [](const fs::path& f) { write_file_atomic(f / "config.json", "[1]"); },
         "config.json is not a JSON object"},
        {"no vocabulary",
         [](const fs::path& f) {
             fs::remove(f / "tokenizer.json");
             fs::remove(f / "vocabulary.txt");
         },
         "no vocabulary"},
        {"vocabulary without Whisper's tokens",
         [](const fs::path& f) {
             fs::remove(f / "tokenizer.json");
             write_file_atomic(f / "vocabulary.txt", "hello\nworld\n");
         },
         "does not hold a Whisper model"},
        {"weights cut short",
         [&](const fs::path& f) {
             std::ifstream in(kTinyModel / "model.bin", std::ios::binary);
             std::string head(3 * 1024 * 1024, '\0');
             in.read(head.data(), static_cast<std::streamsize>(head.size()));
             weights_of(f, head);
         },
         "does not load"},
        {"a text model's weights",
         [](const fs::path& f) {
             fs::remove(f / "model.bin");
             fs::create_symlink(CLIPWISE_TEST_SMOLLM2_GGUF, f / "model.bin");
         },
         "does not load"},
    };
    for (const Case& example : cases) {
        test_support::TempDir dir;
        const fs::path folder = dir.path() / "my-whisper";
        copy_tiny_model(folder);
        example.damage(folder);
        try {
            check_whisper_model_folder(folder);
            ADD_FAILURE() << example.name << ": accepted";
        } catch (const WhisperModelError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(example.reason), std::string::npos)
                << example.name << ": " << message;
            EXPECT_NE(message.find("my-whisper"), std::string::npos) << message;
        }
    }
    test_support::TempDir dir;
    EXPECT_THROW(check_whisper_model_folder(dir.path() / "nowhere"), WhisperModelError);
}

}  // namespace
}  // namespace clipwise::speech
