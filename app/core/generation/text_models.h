#pragma once

// The fixed catalogue of local text models (GGUF), where each model file lives, the cheap checks
// on an installed file, and the removal of models left behind by earlier versions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::generation {

struct TextModel {
    std::string model_id;  // also the model's folder name and the `local_ai_model_id` setting
    std::string display_name;
    std::string filename;  // the installed GGUF file's name (lower case)
    std::string url;       // pinned download address
    std::string sha256;    // published SHA-256, 64 lowercase hexadecimal digits
    std::int64_t size_bytes = 0;
    std::string quantization;
    std::string license_name;
    std::string license_url;
    std::string license_text_path = "licenses/Apache-2.0.txt";  // relative to the resources
    int min_ram_gb = 8;
    std::string tier = "standard";
    // A GGUF file of the user's own, used where it lies; empty for catalogue models, which live
    // in the text models folder. Its smoke-test receipt is kept in user data, never beside it.
    std::filesystem::path own_file;

    // A pinned address and a complete digest; only such a model with a size may be downloaded.
    bool downloadable() const { return !url.empty() && sha256.size() == 64; }
};

inline constexpr std::string_view DEFAULT_MODEL_ID = "qwen3-4b";
// The notice on the Qwen models among the program's resources, copied beside an installed model
// as "NOTICE.model.txt".
inline constexpr const char* QWEN_MODELS_NOTICE_PATH = "licenses/models/QWEN_MODELS_NOTICE.txt";
// Below this size (one million bytes) a file is never a plausible GGUF model.
inline constexpr std::int64_t MIN_MODEL_BYTES = 1'000'000;

// The catalogue, in display order; the first entry is the fallback for unknown identifiers.
extern const std::vector<TextModel> MODELS;

// The entry for `model_id`; empty means the default model, an unknown id the first entry.
const TextModel& get_model(std::string_view model_id = {});

// The models folder (the `models_folder` setting, else "models" in user data); created only
// when `create` is true.
std::filesystem::path models_root(bool create);
// The "text" sub-folder of the models folder; created only when `create` is true.
std::filesystem::path text_models_dir(bool create = false);
// text folder / model id / file name, for the given model (the default model when null).
std::filesystem::path model_path(const TextModel* model = nullptr);
inline std::filesystem::path model_path(const TextModel& model) {
    return model_path(&model);
}

bool is_model_installed(const TextModel& model);
// Regular file, at least MIN_MODEL_BYTES, exactly `size_bytes` when that is set, "GGUF" magic.
bool model_is_valid(const TextModel& model);
bool model_file_is_plausible(const std::filesystem::path& path, std::int64_t expected_size);

// Direct children of the text folder whose names mark an earlier Qwen2.5 model.
std::vector<std::filesystem::path> legacy_qwen25_paths();
bool is_legacy_qwen25_name(std::string_view name);

struct LegacyCleanup {
    std::vector<std::string> deleted;   // resolved absolute paths
    std::vector<std::string> warnings;  // one per entry that could not be deleted
};
LegacyCleanup cleanup_legacy_qwen25_models();

}  // namespace clipwise::generation
