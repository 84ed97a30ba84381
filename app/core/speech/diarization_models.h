#pragma once

// The installed advanced-diarization model set: where it lives, which files make it up, its
// receipt, and whether a folder holds a valid set (quickly by sizes, or thoroughly by SHA-256).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clipwise::speech {

inline constexpr const char* kDiarizationRuntimeRequirement = "sherpa-onnx==1.13.3";
inline constexpr const char* kDiarizationModelName =
    "sherpa-onnx Pyannote 3.0 + 3D-Speaker ERes2Net";
inline constexpr const char* kDiarizationModelLicense =
    "MIT (segmentation) / Apache-2.0 (embedding and runtime)";
inline constexpr const char* kDiarizationReceiptName = ".diarization-receipt.json";
inline constexpr int kDiarizationReceiptSchema = 1;
inline constexpr const char* kSegmentationModelName = "segmentation.int8.onnx";
inline constexpr const char* kEmbeddingModelName = "embedding.onnx";
inline constexpr const char* kSegmentationLicenseName = "LICENSE.pyannote-segmentation.txt";

// One file of an installed set, with its exact size and SHA-256 (lowercase hex).
struct InstalledFile {
    std::string name;
    std::int64_t size = 0;
    std::string sha256;
};

// The pinned manifest of the installed set.
const std::vector<InstalledFile>& diarization_manifest();

// "diarization" in the models folder (`models_dir()`, so that it follows the `models_folder`
// setting like the Whisper and text models), and the install folder "sherpa-onnx" inside it;
// the install folder is created only when asked.
std::filesystem::path diarization_root_dir();
std::filesystem::path diarization_model_dir(bool create = false);

// True when the sherpa-onnx runtime beside the program loads and is the required version. The
// answer is worked out once per run.
bool runtime_available();

// True when `folder` holds a valid set: a receipt of schema 1 naming the required runtime, and
// every manifest file with exactly its size (and, with `full_hash`, its SHA-256). Any read
// error means false.
bool models_valid(const std::filesystem::path& folder, bool full_hash = true);
bool models_valid(const std::filesystem::path& folder, bool full_hash,
                  const std::vector<InstalledFile>& manifest);

// runtime_available() and the quick check of the installed folder.
bool advanced_diarization_available();

// The files a folder's receipt lists (names, sizes, digests), for a model folder other than the
// installed set; empty when the receipt is missing or unreadable, or lists no segmentation or
// no embedding model.
std::vector<InstalledFile> manifest_from_receipt(const std::filesystem::path& folder);

// Writes the receipt for `manifest` into `folder` (two-space JSON, atomically).
void write_diarization_receipt(const std::filesystem::path& folder,
                               const std::vector<InstalledFile>& manifest);

}  // namespace clipwise::speech
