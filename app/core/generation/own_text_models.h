#pragma once

// GGUF files of the user's own, offered beside the catalogue models: each is checked as a GGUF
// model (gguf_file.h) and hashed once when the user picks it, then kept in the setting
// `local_ai_own_models` with its name, size and SHA-256, which a generation's provenance
// names. Forgetting one takes it off the list and never deletes the file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/json_io.h"
#include "core/generation/text_models.h"

namespace clipwise::generation {

// The setting that keeps the list (an array of the records' stored form).
inline constexpr const char* OWN_TEXT_MODELS_SETTING = "local_ai_own_models";

struct OwnTextModel {
    std::filesystem::path path;  // absolute, links resolved
    std::string name;            // the file's name
    std::int64_t size_bytes = 0;
    std::string sha256;        // 64 lowercase hexadecimal digits
    std::string architecture;  // the header's general.architecture ("llama", "qwen3", ...)

    json::Json to_json() const;
    // Tolerant: a missing or wrong value takes its default.
    static OwnTextModel from_json(const json::Json& value);

    // The model as the runner, its smoke test and the provenance take it: id "own-" and the
    // first 12 digits of its digest, the file's name as its display name, its size and digest,
    // and no download address (it is never downloaded or replaced).
    TextModel as_text_model() const;
};

// Checks `file` as a GGUF model and hashes it. Throws GgufFileError with the reason when it is
// not one; stops with GenerationCancelled when `cancel` says so.
OwnTextModel inspect_own_text_model(const std::filesystem::path& file, const CancelFn& cancel = {});

// The remembered models in the settings map, in the order they were added; entries without a
// path or digest are left out.
std::vector<OwnTextModel> own_text_models(const json::Json& settings);
// Adds `model` to the list, replacing an entry of the same path.
void remember_own_text_model(json::Json& settings, const OwnTextModel& model);
// Takes the entry of `path` off the list; the file stays. False when there was none.
bool forget_own_text_model(json::Json& settings, const std::filesystem::path& path);

}  // namespace clipwise::generation
