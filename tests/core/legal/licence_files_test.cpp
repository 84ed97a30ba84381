// The licence notices the program points at, copies or lists are in the repository and in the
// packaged resource folder the build lays out beside the program (a development run reads the
// source tree's, a packaged one its own copy), byte for byte the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/generation/runner_pins.h"
#include "core/generation/text_models.h"
#include "core/speech/diarization_setup.h"
#include "core/speech/whisper_models.h"

namespace clipwise {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = CLIPWISE_TEST_SOURCE_DIR;
const fs::path kPackaged = fs::path(CLIPWISE_TEST_PROGRAM).parent_path();

// Every path relative to the resource root that the program names as a licence notice.
std::vector<std::string> named_notices() {
    std::vector<std::string> paths = {
        speech::WHISPER_MODEL_LICENSE_TEXT_PATH,
        speech::kDiarizationNoticePath,
        generation::QWEN_MODELS_NOTICE_PATH,
        "licenses/" + std::string(generation::RUNNER_LICENSE_NAME),
        "licenses/" + std::string(generation::CUDA_LICENSE_NOTICE_NAME),
    };
    for (const auto& info : speech::whisper_model_table()) {
        paths.push_back(speech::whisper_model_notice(info.model_id).license_text_path);
    }
    for (const auto& model : generation::MODELS) {
        paths.push_back(model.license_text_path);
    }
    return paths;
}

void expect_shipped(const std::string& relative) {
    SCOPED_TRACE(relative);
    const auto source = json::read_text_file(kSource / relative);
    ASSERT_TRUE(source) << "not in the repository";
    EXPECT_FALSE(source->empty());
    EXPECT_EQ(json::read_text_file(kPackaged / relative), source)
        << "not in the packaged resource folder " << kPackaged;
}

TEST(LicenceFiles, EveryNoticeTheProgramNamesIsShipped) {
    for (const auto& relative : named_notices()) {
        expect_shipped(relative);
    }
    // The runner's licence files are checked against the pinned sizes of its manifests.
    for (const auto* manifest :
         {&generation::RUNNER_FILE_MANIFEST, &generation::GPU_RUNNER_FILE_MANIFEST}) {
        for (const auto& entry : *manifest) {
            if (entry.name == generation::RUNNER_LICENSE_NAME ||
                entry.name == generation::CUDA_LICENSE_NOTICE_NAME) {
                EXPECT_EQ(
                    static_cast<std::int64_t>(fs::file_size(kSource / "licenses" / entry.name)),
                    entry.size)
                    << entry.name;
            }
        }
    }
}

// The folder's index names every file in it, and each file it names is there.
TEST(LicenceFiles, TheIndexAndTheFolderAgree) {
    const fs::path folder = kSource / "licenses";
    const std::string index = json::read_text_file(folder / "README.md").value_or("");
    ASSERT_FALSE(index.empty());
    std::set<std::string> named;
    const std::regex file_name(R"((?:models/|debian/)?[A-Za-z0-9_.+-]+\.(?:txt|copyright))");
    for (auto it = std::sregex_iterator(index.begin(), index.end(), file_name);
         it != std::sregex_iterator(); ++it) {
        named.insert(it->str());
    }
    std::set<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") {
            present.insert(entry.path().lexically_relative(folder).generic_string());
        }
    }
    EXPECT_EQ(named, present);
    for (const auto& relative : present) {
        expect_shipped("licenses/" + relative);
    }
}

}  // namespace
}  // namespace clipwise
