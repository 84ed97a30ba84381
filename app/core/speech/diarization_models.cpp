#include "core/speech/diarization_models.h"

#include <algorithm>
#include <mutex>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "core/speech/sherpa_onnx_api.h"
#include "core/speech/whisper_models.h"

namespace clipwise::speech {

namespace {

bool file_matches(const std::filesystem::path& path, const InstalledFile& expected,
                  bool full_hash) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    // On an error file_size returns a huge value, so `ec` has to be looked at before the size is
    // believed.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || static_cast<std::int64_t>(size) != expected.size) {
        return false;
    }
    if (!full_hash) {
        return true;
    }
    try {
        // A plain text comparison, so the manifest's sums must be lowercase hex.
        return net::sha256_file(path) == expected.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// A new model version needs its size and sum changed here, or the installed set will be judged
// invalid.
const std::vector<InstalledFile>& diarization_manifest() {
    static const std::vector<InstalledFile> files{
        {kSegmentationModelName, 1540506,
         "d582f4b4c6b48205de7e0643c57df0df5615a3c176189be3fc461e9d18827b5d"},
        {kEmbeddingModelName, 39593761,
         "1a331345f04805badbb495c775a6ddffcdd1a732567d5ec8b3d5749e3c7a5e4b"},
        {kSegmentationLicenseName, 1061,
         "14d7016ad68e7394d6e6b78d96cc2ae431c905287b89674cfdf021e79e62b8ba"},
    };
    return files;
}

std::filesystem::path diarization_root_dir() {
    return models_dir(/*create=*/false) / "diarization";
}

std::filesystem::path diarization_model_dir(bool create) {
    auto dir = diarization_root_dir() / "sherpa-onnx";
    if (create) {
        std::filesystem::create_directories(dir);
    }
    return dir;
}

bool runtime_available() {
    // A failure is remembered as well: a runtime that becomes loadable later is noticed only after
    // a restart. The exception is caught inside the lambda because call_once would otherwise run
    // it again on the next call.
    static std::once_flag checked;
    static bool available = false;
    std::call_once(checked, [] {
        try {
            available = sherpa::Runtime::load(sherpa::runtime_dir()) != nullptr;
        } catch (const std::exception&) {
            available = false;
        }
    });
    return available;
}

bool models_valid(const std::filesystem::path& folder, bool full_hash) {
    return models_valid(folder, full_hash, diarization_manifest());
}

bool models_valid(const std::filesystem::path& folder, bool full_hash,
                  const std::vector<InstalledFile>& manifest) {
    try {
        const auto text = json::read_text_file(folder / kDiarizationReceiptName);
        if (!text) {
            return false;
        }
        const auto receipt = json::parse(*text);
        if (!receipt || !receipt->is_object()) {
            return false;
        }
        const auto schema = receipt->find("schema");
        // Compared as an exact string, so a set whose receipt names another runtime version is
        // invalid even when its model files are unchanged.
        const auto runtime = receipt->find("runtime");
        if (schema == receipt->end() || !schema->is_number() ||
            schema->get<double>() != kDiarizationReceiptSchema || runtime == receipt->end() ||
            !runtime->is_string() ||
            runtime->get<std::string>() != kDiarizationRuntimeRequirement) {
            return false;
        }
        // Expected sizes and sums come from the manifest passed in, not from the receipt's own
        // "files" list, so editing the receipt cannot make a changed file pass.
        for (const auto& file : manifest) {
            if (!file_matches(folder / file.name, file, full_hash)) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool advanced_diarization_available() {
    // The runtime answer is cached but the folder is examined on each call, so newly installed
    // models are seen without a restart.
    return runtime_available() && models_valid(diarization_model_dir(), /*full_hash=*/false);
}

std::vector<InstalledFile> manifest_from_receipt(const std::filesystem::path& folder) {
    const auto text = json::read_text_file(folder / kDiarizationReceiptName);
    const auto receipt = text ? json::parse(*text) : std::nullopt;
    if (!receipt || !receipt->is_object()) {
        return {};
    }
    std::vector<InstalledFile> manifest;
    const auto files = json::get_object(*receipt, "files");
    for (const auto& [name, entry] : files.items()) {
        if (!entry.is_object()) {
            continue;
        }
        manifest.push_back(
            {name, json::get_integer(entry, "size", -1), json::get_string(entry, "sha256")});
    }
    const auto lists = [&](const char* name) {
        return std::any_of(manifest.begin(), manifest.end(),
                           [&](const InstalledFile& file) { return file.name == name; });
    };
    if (!lists(kSegmentationModelName) || !lists(kEmbeddingModelName)) {
        return {};
    }
    return manifest;
}

void write_diarization_receipt(const std::filesystem::path& folder,
                               const std::vector<InstalledFile>& manifest) {
    json::Json files = json::Json::object();
    for (const auto& file : manifest) {
        files[file.name] = {{"size", file.size}, {"sha256", file.sha256}};
    }
    json::Json receipt = json::Json::object();
    receipt["schema"] = kDiarizationReceiptSchema;
    receipt["runtime"] = kDiarizationRuntimeRequirement;
    receipt["model"] = kDiarizationModelName;
    receipt["files"] = std::move(files);
    // Call this on a folder whose files are already in place: it records what the manifest expects
    // and does not look at the files.
    json::write_file(folder / kDiarizationReceiptName, receipt);
}

}  // namespace clipwise::speech
