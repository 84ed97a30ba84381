/*
 * Installs the diarization models as a sequence in which the live folder is touched last. Two
 * pinned files are downloaded, a staging folder beside the target is filled from them and fully
 * verified, and then two renames swap it in. A plan object supplies the addresses, sums, folders
 * and rename function, so the same steps can run against other sources. A lock in the parent
 * folder is held from before the downloads until the return, and a failure before the swap leaves
 * an earlier set where it was.
 */
#include "core/speech/diarization_setup.h"

#include <QRandomGenerator>

#include <cstdio>

#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/net/component_lock.h"
#include "core/net/host_approval.h"
#include "core/speech/archive_members.h"
#include "core/speech/whisper_models.h"

namespace clipwise::speech {

namespace {

constexpr const char* kReleasePath = "/k2-fsa/sherpa-onnx/releases/download/";

// Eight digits and the terminating zero fill the nine bytes; leading zeros are kept, so 255 gives
// "000000ff".
std::string random_hex8() {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", QRandomGenerator::system()->generate());
    return text;
}

// The reference points into plan.manifest, so it is good only while the plan lives.
const InstalledFile& manifest_entry(const DiarizationSetupPlan& plan, const std::string& name) {
    for (const auto& file : plan.manifest) {
        if (file.name == name) {
            return file;
        }
    }
    throw DiarizationSetupError("The diarization file list lacks " + name + ".");
}

// Removes a downloaded partial file, and only that: a file in the download folder whose name
// ends ".part".
void remove_partial(const std::filesystem::path& partial, const std::filesystem::path& downloads) {
    if (partial.parent_path() != downloads || partial.extension() != ".part") {
        return;
    }
    // Errors are ignored: by then the models are installed, and a leftover download must not turn
    // that into a failure.
    std::error_code ec;
    std::filesystem::remove(partial, ec);
}

// Reports copy errors only; the content of the copy is checked when the staging folder is
// validated.
void copy_file_verified(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        throw DiarizationSetupError("Could not copy the embedding model: " + ec.message());
    }
}

}  // namespace

DiarizationSetupPlan pinned_diarization_setup() {
    const std::string base = "https://" + std::string(net::kCodeHost) + kReleasePath;
    DiarizationSetupPlan plan;
    // The archive's size and sum describe the packed download, while the manifest describes the
    // files taken out of it. The embedding model is used as downloaded, so its values here must
    // equal its manifest entry. The two sizes, 6958444 + 39593761, must add up to
    // kDiarizationDownloadBytes, 46552205.
    plan.segmentation_archive = {
        "sherpa-onnx-pyannote-segmentation-3-0.tar.bz2",
        base + "speaker-segmentation-models/sherpa-onnx-pyannote-segmentation-3-0.tar.bz2", 6958444,
        "24615ee884c897d9d2ba09bb4d30da6bb1b15e685065962db5b02e76e4996488"};
    plan.embedding_model = {
        "3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx",
        base +
            "speaker-recongition-models/3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx",
        39593761, "1a331345f04805badbb495c775a6ddffcdd1a732567d5ec8b3d5749e3c7a5e4b"};
    plan.segmentation_member = "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx";
    plan.license_member = "sherpa-onnx-pyannote-segmentation-3-0/LICENSE";
    plan.manifest = diarization_manifest();
    plan.models_dir = models_dir(/*create=*/false);
    plan.runtime_available = [] { return runtime_available(); };
    return plan;
}

// Must name the same subfolders as diarization_model_dir(), or a finished install would not be
// found. It starts from the plan's own folder so that another plan can install elsewhere.
std::filesystem::path install_dir(const DiarizationSetupPlan& plan) {
    return plan.models_dir / "diarization" / "sherpa-onnx";
}

std::filesystem::path install_advanced_diarization(const ProgressFn& progress,
                                                   const CancelFn& cancel) {
    return install_diarization(pinned_diarization_setup(), progress, cancel);
}

std::filesystem::path install_diarization(const DiarizationSetupPlan& plan,
                                          const ProgressFn& progress, const CancelFn& cancel) {
    const auto log = logging::get_logger("app.core.diarization_setup");
    // Checked before anything is fetched, since the models are useless without the runtime. An
    // empty function counts as unavailable.
    if (!plan.runtime_available || !plan.runtime_available()) {
        throw DiarizationSetupError(std::string("This app build does not include ") +
                                    kDiarizationRuntimeRequirement +
                                    ". Restart through run.bat after updating dependencies, or "
                                    "use a rebuilt Clipwise package.");
    }
    const auto target = install_dir(plan);
    // The full hash check lets a repeated install return early without a download, and makes a
    // damaged file of the right size lead to a reinstall.
    if (models_valid(target, /*full_hash=*/true, plan.manifest)) {
        return target;
    }

    const auto root = target.parent_path();
    // The lock file lives in this folder, so the folder has to exist first.
    std::filesystem::create_directories(root);
    const auto lock = net::component_lock(root / kDiarizationLockName);

    const auto downloads = plan.models_dir / "downloads";
    std::filesystem::create_directories(downloads);
    // The ".part" ending is what later allows remove_partial to delete these files.
    const auto archive_part = downloads / (plan.segmentation_archive.file_name + ".part");
    const auto embedding_part = downloads / (plan.embedding_model.file_name + ".part");
    const auto archive = net::download_verified_file(
        plan.segmentation_archive.url, archive_part, plan.segmentation_archive.size,
        plan.segmentation_archive.sha256, kSegmentationStage, kDiarizationSpaceMargin, progress,
        cancel, plan.policy);
    const auto embedding = net::download_verified_file(
        plan.embedding_model.url, embedding_part, plan.embedding_model.size,
        plan.embedding_model.sha256, kEmbeddingStage, kDiarizationSpaceMargin, progress, cancel,
        plan.policy);

    // Staging sits beside the target so that the swap is a rename within one folder, not a copy
    // between volumes. The random ending keeps it apart from leftovers of an interrupted run.
    const auto staging = root / ("sherpa-onnx.installing-" + random_hex8());
    std::string backup_suffix = random_hex8();
    while (paths::to_utf8(staging.filename()).ends_with(backup_suffix)) {
        backup_suffix = random_hex8();
    }
    const auto backup = root / ("sherpa-onnx.backup-" + backup_suffix);

    // Whatever happens below, nothing of the staging folder outlives this call.
    struct StagingCleanup {
        std::filesystem::path dir;
        ~StagingCleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{staging};
    std::filesystem::create_directories(staging);

    const auto& segmentation = manifest_entry(plan, kSegmentationModelName);
    const auto& license = manifest_entry(plan, kSegmentationLicenseName);
    try {
        // Members are written under the names the manifest uses, not their archive names, because
        // validation looks for the manifest names.
        extract_verified_members(archive, {{plan.segmentation_member, segmentation.size,
                                            segmentation.sha256, staging / kSegmentationModelName},
                                           {plan.license_member, license.size, license.sha256,
                                            staging / kSegmentationLicenseName}});
    } catch (const ArchiveMemberError& error) {
        throw DiarizationSetupError(error.what());
    }
    // Copied rather than moved, so the download is still there if a later step fails.
    copy_file_verified(embedding, staging / kEmbeddingModelName);
    write_diarization_receipt(staging, plan.manifest);
    // This is the last point at which a bad set can be refused without touching the installed one.
    if (!models_valid(staging, /*full_hash=*/true, plan.manifest)) {
        throw DiarizationSetupError("Prepared diarization models failed validation.");
    }

    // The swap: the old set steps aside, the new one moves in; if it cannot, the old one
    // returns, so the install folder never holds a mixture.
    std::error_code ec;
    const bool had_previous = std::filesystem::exists(target, ec);
    // The old folder has to be moved away first because a rename onto a folder with content fails.
    // If this rename throws, the old set is still in place and needs no rollback.
    if (had_previous) {
        plan.rename(target, backup);
    }
    try {
        plan.rename(staging, target);
    } catch (const std::exception&) {
        // Restores only when the backup exists and the target is free. The error code keeps a
        // failed restore from hiding the original exception, which is then rethrown.
        if (std::filesystem::exists(backup, ec) && !std::filesystem::exists(target, ec)) {
            std::filesystem::rename(backup, target, ec);
        }
        throw;
    }
    // The old set is deleted only after the new one is in place; a failure to delete it is
    // ignored.
    std::filesystem::remove_all(backup, ec);
    // The downloads go last, so an install that fails earlier leaves them for the next attempt.
    remove_partial(archive_part, downloads);
    remove_partial(embedding_part, downloads);
    log.info("Advanced diarization models installed.");
    return target;
}

}  // namespace clipwise::speech
