#pragma once

// The Whisper models the program can install: which model each quality mode uses, where models
// live (a managed folder per model under the models folder, which the user may move), whether a
// model is installed, the download of a model file by file from its model-hub repository with
// size and SHA-256 checks, resumable and with "model.bin" written last, and removal. Also the
// two questions the transcription asks about the runtime: can the engine run here, and does it
// see a CUDA device.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/callbacks.h"
#include "core/net/setup_errors.h"
#include "core/net/verified_download.h"

namespace clipwise::speech {

// A stop request during a model install; the ".part" files stay for a later resume.
class WhisperDownloadCancelled : public net::DownloadCancelled {
public:
    using net::DownloadCancelled::DownloadCancelled;
};

// An unknown model id, or a model repository that does not list what a model needs.
class WhisperModelSetupError : public net::SetupError {
public:
    using net::SetupError::SetupError;
};

// One installable model, in the order the quality modes are offered.
struct WhisperModelInfo {
    std::string quality;     // "Fast", "Balanced", "High Quality"
    std::string model_id;    // "small", "medium", "large-v3"
    std::string size_text;   // "~480 MB"
    std::string tier_label;  // shown in the model manager: "Fast", "Balanced", "Better"
    std::string repository;  // model-hub repository id
};

const std::vector<WhisperModelInfo>& whisper_model_table();
// nullptr for an id that is not in the table.
const WhisperModelInfo* find_whisper_model(std::string_view model_id);

// What the install dialogs show about a model's origin and licence.
struct WhisperModelNotice {
    std::string source;  // the repository's page on the model hub
    std::string license;
    std::string license_url;        // the repository's licence file page
    std::string license_text_path;  // relative to the resource root
};

// Throws WhisperModelSetupError for an unknown id.
WhisperModelNotice whisper_model_notice(std::string_view model_id);

inline constexpr const char* WHISPER_DEFAULT_MODEL = "medium";
inline constexpr const char* WHISPER_MODEL_LICENSE =
    "MIT (repository licence; professional model-asset review pending)";
inline constexpr const char* WHISPER_MODEL_LICENSE_TEXT_PATH =
    "licenses/models/WHISPER_MODELS_NOTICE.txt";
inline constexpr std::int64_t WHISPER_INSTALL_SPACE_RESERVE = 64LL * 1024 * 1024;
inline constexpr std::int64_t WHISPER_FILE_SPACE_MARGIN = 32LL * 1024 * 1024;

// The model for a quality text; anything not in the table gets "medium".
std::string model_for_quality(std::string_view quality);

// The setting "models_folder" (trimmed, "~" expanded) when it is not empty, else "models" in
// user data; returned absolute and created if missing (unless `create` is false).
std::filesystem::path models_dir(bool create = true);

// Points every model-hub cache at `models_dir()` (see cache_environment.h) and returns it.
std::filesystem::path configure_cache_environment();

// "whisper" in the models folder, and the managed folder of one model inside it.
std::filesystem::path whisper_models_dir();
std::filesystem::path whisper_model_dir(std::string_view model_id);

// The smallest "model.bin" taken for a model: far below the smallest Whisper model (tiny, some
// 40 MB), far above a placeholder, an empty file or the first bytes of a broken copy.
inline constexpr std::int64_t WHISPER_MODEL_MIN_BYTES = 1024 * 1024;

// What keeps `folder` from holding a model the engine can load, in words ("model.bin is
// missing", "it has no config.json", ...); nullopt when it holds one: "model.bin" of at least
// WHISPER_MODEL_MIN_BYTES, a non-empty "config.json" and a non-empty vocabulary
// ("vocabulary.json", "vocabulary.txt" or "tokenizer.json").
std::optional<std::string> whisper_model_gap(const std::filesystem::path& folder);
bool is_complete_whisper_model(const std::filesystem::path& folder);

// True when the model's managed folder holds a complete model, or a legacy cached copy of it
// does (find_cached_whisper_model). A name alone never makes a model installed.
bool whisper_model_installed(std::string_view model_id);

// Whether a legacy cached copy of the model exists: find_cached_whisper_model finds one.
bool is_model_downloaded(std::string_view model_id);

// The folder of a copy fetched implicitly by an earlier version somewhere below the models
// folder (outside the managed folder): a folder holding a complete model, one of whose folder
// names, relative to the models folder and ignoring case, is the model id or ends in
// "whisper-" and the model id (the model hub's cache names the repository's folder
// "models--Systran--faster-whisper-small"). nullopt when there is none.
std::optional<std::filesystem::path> find_cached_whisper_model(std::string_view model_id);

// What the engine loads for a model: the managed folder when it holds a complete model;
// otherwise only the model id (the engine then looks for a cached copy, see
// find_cached_whisper_model).
struct WhisperModelSource {
    std::string model_id;
    std::optional<std::filesystem::path> folder;
};
WhisperModelSource resolve_whisper_model_source(std::string_view model_id);

// True when the Whisper runtime loads and computes on this computer (asked once per run).
// Never throws.
bool whisper_engine_available();
// True when the runtime sees at least one CUDA device; false on any failure. Never throws.
bool cuda_available();

// Free bytes on the volume that holds `path` (or its nearest existing parent); 0 when unknown.
std::uintmax_t free_disk_space(const std::filesystem::path& path);
std::uintmax_t free_disk_space();  // of the models folder

// One file of a model as the model hub lists it.
struct WhisperManifestEntry {
    std::string name;
    std::int64_t size = 0;
    std::string sha256;  // empty when the hub publishes no hash: size check only
};

// How the model hub is reached. The program always uses the defaults; tests point it at a
// loopback server with their own trust.
struct ModelHubAccess {
    std::string base_url = default_model_hub_url();  // no trailing "/"
    net::DownloadPolicy policy;                      // hosts, trust, time-outs, free space

    static std::string default_model_hub_url();
};

// The files of a model's repository that make up the model, "model.bin" last and the others
// before it by name. Throws WhisperModelSetupError for an unknown id or a listing without
// "model.bin", and the network errors of http_client.h.
std::vector<WhisperManifestEntry> fetch_whisper_manifest(std::string_view model_id,
                                                         const ModelHubAccess& hub = {});

// Installs a model into its managed folder and returns that folder. Files already complete are
// skipped, ".part" files resume. Progress: ("downloading", bytes so far, total) and while
// hashing ("verify_downloading", ...), finally ("ready", total, total). Throws
// WhisperDownloadCancelled on a stop request, WhisperModelSetupError, and the SetupError kinds
// of the verified downloader otherwise.
std::filesystem::path install_whisper_model(std::string_view model_id,
                                            const ProgressFn& progress = {},
                                            const CancelFn& cancel = {},
                                            const ModelHubAccess& hub = {});

// Deletes the managed folder of a model; true when it is gone afterwards and existed before.
// Copies found only by the legacy heuristic are never touched.
bool remove_whisper_model(std::string_view model_id);

}  // namespace clipwise::speech
