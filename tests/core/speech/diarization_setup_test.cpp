/*
 * Runs the whole diarization install against a loopback HTTPS server: download, digest check,
 * extraction, and the swap into the install folder. publish() builds an archive and serves it,
 * plan() pins sizes and digests to what was published, and install_diarization carries the plan
 * out. The tests then read the models folder, the error and the server's request log to see what
 * was installed, kept, cleaned up or fetched again. plan() reads the fixture's current archive
 * bytes, so it has to be called after publish().
 */
#include "core/speech/diarization_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "test_support/https_test_bed.h"
#include "test_support/tar_builder.h"

namespace clipwise::speech {
namespace {

namespace ts = test_support;

const std::string kModelMember = "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx";
const std::string kLicenseMember = "sherpa-onnx-pyannote-segmentation-3-0/LICENSE";

// A loopback server publishing a generated archive and embedding model, and a plan pinned to
// exactly those files.
class DiarizationSetup : public ::testing::Test {
protected:
    // models_ is only a path at this point; creating the folder is left to the installer.
    void SetUp() override {
        models_ = bed_.dir.path() / "models";
        publish({ts::TarEntry::file(kModelMember, segmentation_),
                 ts::TarEntry::file(kLicenseMember, license_)});
    }

    // Replaces the served archive and archive_bytes_ together, so the next plan() matches the new
    // archive. A faulty archive therefore passes its download check and fails later, at
    // extraction, which is the step those tests are about.
    void publish(const std::vector<ts::TarEntry>& entries) {
        const auto archive = bed_.dir.path() / "published.tar.bz2";
        ts::write_tar_bz2(archive, entries);
        std::ifstream in(archive, std::ios::binary);
        archive_bytes_.assign(std::istreambuf_iterator<char>(in), {});
        bed_.server.serve("/segmentation.tar.bz2", ts::Reply::bytes(archive_bytes_));
        bed_.server.serve("/embedding.onnx", ts::Reply::bytes(embedding_));
    }

    // Holds two sets of digests. The downloads are pinned to the bytes being served, while the
    // manifest describes the installed files and stays tied to segmentation_, license_ and
    // embedding_. An archive with an altered member thus matches the first and breaks the second.
    DiarizationSetupPlan plan() const {
        DiarizationSetupPlan plan;
        plan.segmentation_archive = {"segmentation.tar.bz2", bed_.url("/segmentation.tar.bz2"),
                                     static_cast<std::int64_t>(archive_bytes_.size()),
                                     net::sha256_hex(archive_bytes_)};
        // The download name differs from the installed name, kEmbeddingModelName. It is the one
        // seen in the downloads folder, with .part appended.
        plan.embedding_model = {"embedding-download.onnx", bed_.url("/embedding.onnx"),
                                static_cast<std::int64_t>(embedding_.size()),
                                net::sha256_hex(embedding_)};
        plan.segmentation_member = kModelMember;
        plan.license_member = kLicenseMember;
        plan.manifest = {
            {kSegmentationModelName, static_cast<std::int64_t>(segmentation_.size()),
             net::sha256_hex(segmentation_)},
            {kEmbeddingModelName, static_cast<std::int64_t>(embedding_.size()),
             net::sha256_hex(embedding_)},
            {kSegmentationLicenseName, static_cast<std::int64_t>(license_.size()),
             net::sha256_hex(license_)},
        };
        plan.models_dir = models_;
        // Hosts and trust come from the test bed, so the plan accepts its loopback server.
        plan.policy.hosts = ts::HttpsTestBed::approval();
        plan.policy.trust = bed_.trust;
        // A fixed answer keeps these tests independent of the runtime in the build; one test
        // replaces it with false.
        plan.runtime_available = [] { return true; };
        return plan;
    }

    std::vector<std::string> diarization_folder() const {
        return ts::list_tree(models_ / "diarization");
    }

    ts::HttpsTestBed bed_;
    std::filesystem::path models_;
    std::string segmentation_ = std::string(3000, 's') + "segmentation network";
    std::string license_ = "MIT License (test)";
    // 2 MiB and 17 bytes, 2097169 in all, large enough for a stall at 1 MiB to fall in the middle
    // of the download.
    std::string embedding_ = std::string(2 * 1024 * 1024 + 17, 'e');
    std::string archive_bytes_;
};

TEST_F(DiarizationSetup, InstallsVerifiesAndCleansUpThenReturnsAtOnce) {
    const auto dir = install_diarization(plan());
    EXPECT_EQ(dir, models_ / "diarization" / "sherpa-onnx");
    EXPECT_EQ(diarization_folder(),
              (std::vector<std::string>{"sherpa-onnx", "sherpa-onnx/.diarization-receipt.json",
                                        "sherpa-onnx/LICENSE.pyannote-segmentation.txt",
                                        "sherpa-onnx/embedding.onnx",
                                        "sherpa-onnx/segmentation.int8.onnx"}));
    EXPECT_TRUE(models_valid(dir, true, plan().manifest));
    // Success clears the downloads; a failed extraction keeps them, as a later test checks.
    EXPECT_EQ(ts::list_tree(models_ / "downloads"), std::vector<std::string>{});

    // A valid set: no network at all.
    bed_.server.clear_requests();
    // The request log was cleared just before, so any entry in it would come from this second
    // call.
    EXPECT_EQ(install_diarization(plan()), dir);
    EXPECT_TRUE(bed_.server.requests().empty());
}

TEST_F(DiarizationSetup, ASetForAnotherRuntimeIsReplaced) {
    const auto dir = install_diarization(plan());
    auto receipt = json::read_object_file(dir / kDiarizationReceiptName);
    // Only the receipt changes and the model files stay intact, so the recorded runtime alone
    // makes the set invalid and forces a new install.
    receipt["runtime"] = "sherpa-onnx==1.12.0";
    json::write_file(dir / kDiarizationReceiptName, receipt);
    EXPECT_FALSE(models_valid(dir, false, plan().manifest));

    install_diarization(plan());
    EXPECT_TRUE(models_valid(dir, true, plan().manifest));
    // Five entries: the sherpa-onnx folder, its receipt, the licence and the two models. A
    // leftover folder beside it would raise the count.
    EXPECT_EQ(diarization_folder().size(), 5U) << "no staging or backup folder is left";
}

// Each faulty archive fails with its message; nothing is installed, no staging folder is left,
// nothing is written outside the models folder's own places, and both verified downloads stay
// for the next attempt.
TEST_F(DiarizationSetup, FaultyOrHostileArchivesFailWithoutWritingOutsideStaging) {
    // Staging lies in models/diarization, so ../../../outside-target climbs from the staging
    // folder past diarization and models to this very path. The absolute name and the symbolic
    // link aim at it too.
    const auto outside = bed_.dir.path() / "outside-target";
    const std::string size = "Diarization archive member has an unexpected size.";
    // In the last case the link under the model's name causes the size error; big.bin and the
    // stray names are not wanted members and are passed over.
    const std::vector<ts::ArchiveCase> cases{
        {"no licence member",
         {ts::TarEntry::file(kModelMember, segmentation_)},
         "Diarization archive is missing " + kLicenseMember + "."},
        {"a member of the wrong size",
         {ts::TarEntry::file(kModelMember, segmentation_ + "x"),
          ts::TarEntry::file(kLicenseMember, license_)},
         size},
        {"absolute and climbing names, the model as a link, a huge member",
         {ts::TarEntry::file(outside.string(), "evil"),
          ts::TarEntry::file("../../../outside-target", "evil"),
          ts::TarEntry::file("big.bin", std::string(8 * 1024 * 1024, '\0')),
          ts::TarEntry::symlink(kModelMember, outside.string()),
          ts::TarEntry::file(kLicenseMember, license_)},
         size},
    };
    for (const auto& test : cases) {
        // Has to come before plan(), which takes the archive's size and digest from what is
        // published here.
        publish(test.entries);
        try {
            install_diarization(plan());
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << test.name << ": installed";
        } catch (const DiarizationSetupError& error) {
            EXPECT_EQ(std::string(error.what()), test.expected) << test.name;
        }
        EXPECT_FALSE(std::filesystem::exists(outside)) << test.name;
        EXPECT_EQ(diarization_folder(), std::vector<std::string>{}) << test.name;
        // Both downloads are complete and verified, yet still carry the .part name.
        EXPECT_EQ(ts::list_tree(models_),
                  (std::vector<std::string>{"diarization", "downloads",
                                            "downloads/embedding-download.onnx.part",
                                            "downloads/segmentation.tar.bz2.part"}))
            << test.name;
        // The next case publishes other bytes under the same download name, so a .part file left
        // here would belong to the wrong archive.
        std::filesystem::remove_all(models_);
    }
}

TEST_F(DiarizationSetup, AFailedSwapRestoresThePreviousSet) {
    const auto dir = install_diarization(plan());
    auto receipt = json::read_object_file(dir / kDiarizationReceiptName);
    // The marker tells the old set from a new one after the failure. The old runtime on the next
    // line makes the set invalid; without it the installer would return at once and no rename
    // would be tried.
    receipt["model"] = "the previous set";
    receipt["runtime"] = "sherpa-onnx==1.12.0";
    json::write_file(dir / kDiarizationReceiptName, receipt);

    auto failing = plan();
    // Refuses just the move of the new set out of staging. Other moves, such as setting the old
    // folder aside and bringing it back, go through, so the failure falls in the middle of the
    // swap.
    failing.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (from.filename().string().starts_with("sherpa-onnx.installing-")) {
            throw std::filesystem::filesystem_error(
                "rename refused", from, to, std::make_error_code(std::errc::permission_denied));
        }
        std::filesystem::rename(from, to);
    };
    // The file system error reaches the caller as it was thrown, not wrapped in a
    // DiarizationSetupError.
    EXPECT_THROW(install_diarization(failing), std::filesystem::filesystem_error);
    EXPECT_EQ(json::get_string(json::read_object_file(dir / kDiarizationReceiptName), "model"),
              "the previous set");
    EXPECT_EQ(diarization_folder().size(), 5U) << "no staging or backup folder is left";
}

TEST_F(DiarizationSetup, AStopDuringTheSecondDownloadResumesWithoutFetchingTheFirstAgain) {
    // The embedding stalls half way until the stop has been asked for.
    const ts::Release release = ts::make_release();
    ts::Reply slow = ts::Reply::bytes(embedding_);
    // The stall begins after 1048576 of 2097169 bytes, the same count the progress callback waits
    // for, so the stop is requested while the rest is held back.
    slow.stalls = {{1024 * 1024, std::chrono::seconds(60), release}};
    bed_.server.serve("/embedding.onnx", slow);
    // Written by the progress callback and read by the stop callback; being atomic, it holds even
    // if the two run on different threads.
    std::atomic<bool> stop{false};
    auto progress = [&](const std::string& stage, std::int64_t current, std::int64_t) {
        // Both downloads report through this callback, so the stage is needed to tell the
        // embedding's bytes from the archive's.
        if (stage == kEmbeddingStage && current >= 1024 * 1024) {
            stop = true;
        }
    };
    EXPECT_THROW(install_diarization(plan(), progress, [&] { return stop.load(); }),
                 net::DownloadCancelled);
    *release = true;
    const auto downloads = models_ / "downloads";
    // The archive was complete before the embedding began, and the stop leaves it whole under its
    // .part name.
    EXPECT_EQ(std::filesystem::file_size(downloads / "segmentation.tar.bz2.part"),
              archive_bytes_.size());
    const auto partial = std::filesystem::file_size(downloads / "embedding-download.onnx.part");
    // Only bounds are checked, because how much has reached the disk when the stop is noticed can
    // vary.
    EXPECT_GT(partial, 0U);
    EXPECT_LT(partial, embedding_.size());

    bed_.server.clear_requests();
    // Serves the same bytes without the stall, so the digest in the plan still holds for the
    // joined halves.
    bed_.server.serve("/embedding.onnx", ts::Reply::bytes(embedding_));
    install_diarization(plan());
    EXPECT_TRUE(bed_.server.requests_for("/segmentation.tar.bz2").empty());
    const auto resumed = bed_.server.requests_for("/embedding.onnx");
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(resumed.size(), 1U);
    // The range is open-ended and starts at the first absent byte: with 1048576 bytes on disk it
    // reads "bytes=1048576-".
    EXPECT_EQ(resumed[0].header("range"), "bytes=" + std::to_string(partial) + "-");
}

TEST_F(DiarizationSetup, ASecondInstallAtTheSameTimeIsBusy) {
    // The first install's download stalls until the second one has been refused.
    const ts::Release release = ts::make_release();
    ts::Reply slow = ts::Reply::bytes(embedding_);
    // Stalling after 1024 bytes keeps the first install in the middle of its download while the
    // second one is tried.
    slow.stalls = {{1024, std::chrono::seconds(60), release}};
    bed_.server.serve("/embedding.onnx", slow);
    std::promise<void> downloading;
    // Progress can be reported many times, but setting a promise twice throws. exchange returns
    // the old value, so only the first report gets through.
    std::atomic<bool> signalled{false};
    // The async policy forces a separate thread. A deferred call would not start before get(), and
    // the wait below would not end.
    auto first = std::async(std::launch::async, [&] {
        return install_diarization(plan(),
                                   [&](const std::string& stage, std::int64_t, std::int64_t) {
                                       if (stage == kEmbeddingStage && !signalled.exchange(true)) {
                                           downloading.set_value();
                                       }
                                   });
    });
    // Only once the first install reports embedding progress is it certain to be under way; trying
    // earlier could let the second one win.
    downloading.get_future().wait();
    // The second install is refused at once with its own error type; it does not queue behind the
    // first.
    EXPECT_THROW(install_diarization(plan()), net::SetupBusyError);
    *release = true;
    // Rethrows anything the first install threw, so a failure in its thread fails the test. The
    // refused attempt must not have disturbed it.
    const auto dir = first.get();
    EXPECT_EQ(dir, models_ / "diarization" / "sherpa-onnx");
    EXPECT_TRUE(models_valid(dir, true, plan().manifest));
}

TEST_F(DiarizationSetup, WithoutTheRuntimeNothingIsDownloaded) {
    auto no_runtime = plan();
    no_runtime.runtime_available = [] { return false; };
    try {
        install_diarization(no_runtime);
        FAIL();
    } catch (const DiarizationSetupError& error) {
        EXPECT_STREQ(error.what(),
                     "This app build does not include sherpa-onnx==1.13.3. Restart through "
                     "run.bat after updating dependencies, or use a rebuilt Clipwise package.");
    }
    // The runtime is checked before anything is requested from the server.
    EXPECT_TRUE(bed_.server.requests().empty());
}

}  // namespace
}  // namespace clipwise::speech
