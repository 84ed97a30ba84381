#pragma once

// Installing the advanced-diarization models on the user's request: the two pinned downloads
// (resumable, verified), the two needed members taken out of the segmentation archive and
// verified, the embedding model copied beside them, a receipt, and the finished set swapped into
// the install folder in one step (the previous set kept as a backup until the new one is in
// place), all under the component lock so that two setups never run together.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/net/setup_errors.h"
#include "core/net/verified_download.h"
#include "core/speech/diarization_models.h"

namespace clipwise::speech {

class DiarizationSetupError : public net::SetupError {
public:
    using net::SetupError::SetupError;
};

inline constexpr std::int64_t kDiarizationDownloadBytes = 46552205;  // both downloads together
inline constexpr std::int64_t kDiarizationSpaceMargin = 64LL * 1024 * 1024;
inline constexpr const char* kDiarizationLockName = ".diarization-setup.lock";
// The models' licence notice among the program's resources, shown before the download.
inline constexpr const char* kDiarizationNoticePath =
    "licenses/models/DIARIZATION_MODELS_NOTICE.txt";
inline constexpr const char* kSegmentationStage = "diarization segmentation";
inline constexpr const char* kEmbeddingStage = "diarization embedding";

// One pinned download.
struct DiarizationAsset {
    std::string file_name;
    std::string url;
    std::int64_t size = 0;
    std::string sha256;
};

// Everything an install needs. `pinned_diarization_setup()` gives the program's; tests build
// their own (a loopback server, generated archives, their own trust).
struct DiarizationSetupPlan {
    DiarizationAsset segmentation_archive;
    DiarizationAsset embedding_model;
    std::string segmentation_member;      // archive member that becomes the segmentation model
    std::string license_member;           // archive member that becomes the licence file
    std::vector<InstalledFile> manifest;  // segmentation model, embedding model, licence
    std::filesystem::path models_dir;     // the models folder
    net::DownloadPolicy policy;
    std::function<bool()> runtime_available;
    // Renames a folder; the swap's one step that can fail after the old set was moved aside.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename =
        [](const std::filesystem::path& from, const std::filesystem::path& to) {
            std::filesystem::rename(from, to);
        };
};

DiarizationSetupPlan pinned_diarization_setup();

// The install folder of a plan ("diarization/sherpa-onnx" in its models folder).
std::filesystem::path install_dir(const DiarizationSetupPlan& plan);

// Installs the pinned set and returns the install folder. Progress receives (stage, current,
// total); a stop request is honoured during the downloads and their hashing. Throws
// DiarizationSetupError and the downloader's and the lock's errors (DownloadCancelled on a
// stop request).
std::filesystem::path install_advanced_diarization(const ProgressFn& progress = {},
                                                   const CancelFn& cancel = {});
std::filesystem::path install_diarization(const DiarizationSetupPlan& plan,
                                          const ProgressFn& progress = {},
                                          const CancelFn& cancel = {});

}  // namespace clipwise::speech
