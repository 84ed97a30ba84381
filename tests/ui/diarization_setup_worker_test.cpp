// The advanced-diarization setup worker against the real install on a loopback HTTPS server
// publishing generated models: overall percentages per download, the stop request during a
// slow download, and failures passed on with the installer's own message.

#include <fstream>
#include <iterator>

#include <QtTest>

#include "core/net/file_digest.h"
#include "core/speech/diarization_setup.h"
#include "test_support/https_test_bed.h"
#include "test_support/tar_builder.h"
#include "ui/workers/diarization_setup_worker.h"

namespace ts = clipwise::test_support;
namespace speech = clipwise::speech;
using clipwise::ui::workers::DiarizationSetupWorker;

namespace {

// The archive is built with these member paths and the plan looks them up by the same strings, so
// both sides must keep using the constants.
const std::string kModelMember = "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx";
const std::string kLicenseMember = "sherpa-onnx-pyannote-segmentation-3-0/LICENSE";

// A generated model set on a loopback server and a plan pinned to exactly those files.
struct PublishedSet {
    // Declared first because the constructor body needs a working server and folder, and because
    // every address in the plan comes from it.
    ts::HttpsTestBed bed;
    std::string segmentation = std::string(3000, 's') + "segmentation network";
    std::string license = "MIT License (test)";
    // 2 * 1024 * 1024 + 17 gives 2,097,169 bytes, large enough for a throttled reply to last many
    // seconds in the stop test.
    std::string embedding = std::string(2 * 1024 * 1024 + 17, 'e');
    std::string archive;

    PublishedSet() {
        const auto path = bed.dir.path() / "published.tar.bz2";
        ts::write_tar_bz2(path, {ts::TarEntry::file(kModelMember, segmentation),
                                 ts::TarEntry::file(kLicenseMember, license)});
        // The archive is read back from disk so that the served bytes, the pinned size and the
        // pinned hash all come from one and the same file content.
        std::ifstream in(path, std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(in), {});
        bed.server.serve("/segmentation.tar.bz2", ts::Reply::bytes(archive));
        bed.server.serve("/embedding.onnx", ts::Reply::bytes(embedding));
    }

    // Sizes and hashes come from the members of this struct, not from what the server currently
    // serves. A test can therefore replace a reply and still get the original pins. Repeated calls
    // name the same folder, so a later plan finds what an earlier one installed.
    speech::DiarizationSetupPlan plan() const {
        using clipwise::net::sha256_hex;
        speech::DiarizationSetupPlan plan;
        plan.segmentation_archive = {"segmentation.tar.bz2", bed.url("/segmentation.tar.bz2"),
                                     static_cast<std::int64_t>(archive.size()),
                                     sha256_hex(archive)};
        plan.embedding_model = {"embedding-download.onnx", bed.url("/embedding.onnx"),
                                static_cast<std::int64_t>(embedding.size()), sha256_hex(embedding)};
        plan.segmentation_member = kModelMember;
        plan.license_member = kLicenseMember;
        // The two pins above describe the downloads, while the manifest describes the files after
        // installation. For the segmentation model these differ: the download is the archive, the
        // manifest entry is the unpacked member of 3,020 bytes.
        plan.manifest = {
            {speech::kSegmentationModelName, static_cast<std::int64_t>(segmentation.size()),
             sha256_hex(segmentation)},
            {speech::kEmbeddingModelName, static_cast<std::int64_t>(embedding.size()),
             sha256_hex(embedding)},
            {speech::kSegmentationLicenseName, static_cast<std::int64_t>(license.size()),
             sha256_hex(license)},
        };
        plan.models_dir = bed.dir.path() / "models";
        plan.policy.hosts = ts::HttpsTestBed::approval();
        plan.policy.trust = bed.trust;
        // Answers yes without looking for a runtime, so the result does not depend on the computer
        // running the test.
        plan.runtime_available = [] { return true; };
        return plan;
    }
};

// The worker's signals in arrival order.
struct Run {
    QList<QPair<QString, int>> progress;
    QStringList terminals;

    // The handlers keep the address of this object, so it must stay in place while signals can
    // still arrive. The context object decides the thread they run in, which keeps the lists on
    // the test's own thread.
    explicit Run(DiarizationSetupWorker& worker, QObject* context) {
        QObject::connect(&worker, &DiarizationSetupWorker::progress, context,
                         [this](const QString& stage, int percent) {
                             progress.append({stage, percent});
                             // Latches: one progress signal after a terminal one leaves it true
                             // for the rest of the run.
                             terminals_seen_before_progress |= !terminals.isEmpty();
                         });
        QObject::connect(&worker, &DiarizationSetupWorker::finished_ok, context,
                         [this] { terminals << QStringLiteral("finished_ok"); });
        QObject::connect(&worker, &DiarizationSetupWorker::failed, context,
                         [this](const QString& message) { terminals << u"failed:"_qs + message; });
        QObject::connect(&worker, &DiarizationSetupWorker::stopped, context,
                         [this] { terminals << QStringLiteral("stopped"); });
    }

    bool terminals_seen_before_progress = false;
};

}  // namespace

// Each test publishes its own set, so a replaced reply or an installed model never reaches the
// next test.
class DiarizationSetupWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // The segmentation download (and its hashing pass) never takes the bar past 15 percent,
    // everything after it stays between 15 and 100, and the set ends installed.
    void installReportsOverallPercentages() {
        PublishedSet set;
        DiarizationSetupWorker worker(set.plan());
        Run run(worker, this);
        worker.start();
        // Waiting blocks this thread, so signals queued from the worker's thread are delivered
        // only when QTRY_COMPARE below runs the event loop. The lists must not be examined before
        // that.
        QVERIFY(worker.wait(60000));
        QTRY_COMPARE(run.terminals, QStringList{u"finished_ok"_qs});
        QVERIFY(!run.terminals_seen_before_progress);

        QVERIFY(!run.progress.isEmpty());
        bool saw_segmentation = false;
        bool saw_embedding = false;
        for (const auto& [stage, percent] : run.progress) {
            // The stage text alone selects the range. Exactly 15 passes in both branches, as it
            // ends the first part and begins the second.
            if (stage.contains(u"segmentation"_qs)) {
                saw_segmentation = true;
                QVERIFY2(percent <= 15, qPrintable(stage + u' ' + QString::number(percent)));
            } else {
                saw_embedding = saw_embedding || stage.contains(u"embedding"_qs);
                QVERIFY2(percent >= 15 && percent <= 100,
                         qPrintable(stage + u' ' + QString::number(percent)));
            }
        }
        QVERIFY(saw_segmentation && saw_embedding);
        QCOMPARE(run.progress.last().second, 100);
        // A fresh plan works here because it names the same folder and holds the same manifest as
        // the one given to the worker.
        const auto plan = set.plan();
        QVERIFY(speech::models_valid(speech::install_dir(plan), true, plan.manifest));
    }

    // A stop request during a slow download ends in `stopped`, once, and installs nothing.
    void stopDuringADownload() {
        PublishedSet set;
        ts::Reply slow = ts::Reply::bytes(set.embedding);
        // At 65,536 bytes per second the 2,097,169 bytes need about 32 seconds, which leaves time
        // to stop in the middle.
        slow.bytes_per_second = 64 * 1024;
        // Replaces the reply set up by the constructor. The bytes still match the pin, so only the
        // speed differs and no mismatch can end the run first.
        set.bed.server.serve("/embedding.onnx", slow);
        DiarizationSetupWorker worker(set.plan());
        Run run(worker, this);
        worker.start();
        // Looks at the latest stage, so the stop comes after the segmentation download has been
        // left behind. The macro also runs the event loop that delivers the progress.
        QTRY_VERIFY_WITH_TIMEOUT(
            !run.progress.isEmpty() && run.progress.last().first.contains(u"embedding"_qs), 30000);
        worker.cancel();
        QVERIFY(worker.wait(30000));
        QTRY_COMPARE(run.terminals, QStringList{u"stopped"_qs});
        QVERIFY(!std::filesystem::exists(speech::install_dir(set.plan())));
    }

    // A download that does not match its pin fails with the installer's own message, passed on
    // unchanged (the same install called directly raises the same text).
    void failureCarriesTheInstallersMessage() {
        PublishedSet set;
        // The reply is eight bytes longer than the pin, which plan() still computes from the
        // unchanged member.
        set.bed.server.serve("/embedding.onnx", ts::Reply::bytes(set.embedding + "tampered"));
        DiarizationSetupWorker worker(set.plan());
        Run run(worker, this);
        worker.start();
        QVERIFY(worker.wait(60000));
        QTRY_COMPARE(run.terminals.size(), 1);

        // Stays empty if the direct install does not throw, and the check after the block then
        // fails instead of comparing against nothing.
        QString expected;
        try {
            speech::install_diarization(set.plan());
        } catch (const std::exception& error) {
            expected = QString::fromUtf8(error.what());
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(run.terminals.first(), u"failed:"_qs + expected);
        QVERIFY(!std::filesystem::exists(speech::install_dir(set.plan())));
    }
};

// Without a GUI there is still a core application, whose event loop the queued signals need.
QTEST_GUILESS_MAIN(DiarizationSetupWorkerTest)
#include "diarization_setup_worker_test.moc"
