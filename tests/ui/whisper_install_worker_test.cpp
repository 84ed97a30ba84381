// The Whisper install worker against the real install from a loopback HTTPS model hub with a
// test CA: progress passed through unchanged, a stop during a slow download, and failures in
// plain words. Each run ends with exactly one terminal signal, as its last signal.

#include <filesystem>

#include <QtTest>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "core/speech/whisper_models.h"
#include "signal_log.h"
#include "test_support/https_test_bed.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "ui/workers/whisper_install_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
namespace speech = clipwise::speech;
using clipwise::ui::workers::WhisperInstallWorker;

namespace {

// Goes into the address of the file list and of each file, so the two stay in step. The requests
// of the install for "small" have to match it.
constexpr const char* kRepository = "Systran/faster-whisper-small";

// A model hub on loopback publishing a small "small" model: its file list and its files.
struct PublishedModel {
    // Members initialise in this order, so the three texts below exist before the constructor body
    // measures and hashes them.
    ts::ScopedUserData user_data;
    ts::HttpsTestBed bed;
    std::string config = R"({"alignment_heads": [], "lang_ids": []})";
    std::string vocabulary = "<|endoftext|>\n<|startoftranscript|>\n";
    // 3145733 bytes, five more than 3 MiB, so the length is no whole multiple of a power-of-two
    // block.
    std::string model = std::string(3 * 1024 * 1024 + 5, 'w');

    // Sizes and digests in the list come from the same strings that are served, so list and files
    // agree until a test replaces a reply.
    PublishedModel() {
        clipwise::json::Json siblings = clipwise::json::Json::array();
        // Listed but not served, and its 10 bytes are missing from the total that the progress
        // test expects: the install has to pass over it.
        siblings.push_back({{"rfilename", ".gitattributes"}, {"size", 10}});
        siblings.push_back({{"rfilename", "config.json"},
                            {"size", config.size()},
                            {"lfs", {{"sha256", clipwise::net::sha256_hex(config)}}}});
        siblings.push_back({{"rfilename", "vocabulary.txt"},
                            {"size", vocabulary.size()},
                            {"lfs", {{"sha256", clipwise::net::sha256_hex(vocabulary)}}}});
        // Here the size stands only inside "lfs", while the two smaller files state it at the top
        // level. The progress total counts all three, so the install must find the size in both
        // places.
        siblings.push_back(
            {{"rfilename", "model.bin"},
             {"lfs", {{"size", model.size()}, {"sha256", clipwise::net::sha256_hex(model)}}}});
        bed.server.serve(
            std::string("/api/models/") + kRepository,
            ts::Reply::bytes(clipwise::json::dump({{"siblings", siblings}}), "application/json"));
        serve_model(ts::Reply::bytes(model));
        bed.server.serve(file_path("config.json"), ts::Reply::bytes(config));
        bed.server.serve(file_path("vocabulary.txt"), ts::Reply::bytes(vocabulary));
    }

    // "config.json" becomes "/Systran/faster-whisper-small/resolve/main/config.json".
    static std::string file_path(const std::string& name) {
        return std::string("/") + kRepository + "/resolve/main/" + name;
    }
    // The constructor calls this with the true bytes. Tests call it again before the worker starts
    // and rely on the later reply taking over; the published list stays as it was.
    void serve_model(ts::Reply reply) {
        bed.server.serve(file_path("model.bin"), std::move(reply));
    }

    speech::ModelHubAccess hub() const {
        speech::ModelHubAccess hub;
        hub.base_url = bed.url("");
        hub.policy.hosts = ts::HttpsTestBed::approval();
        hub.policy.trust = bed.trust;
        // Answers 1 TiB (2 to the power of 40 bytes) for each path, so the outcome does not depend
        // on the disk of the test machine. The shift needs the wide type, because 40 exceeds the
        // width of a 32-bit int.
        hub.policy.free_space = [](const fs::path&) { return std::uintmax_t{1} << 40; };
        return hub;
    }
};

// Runs the install on the calling thread, without a worker, and returns the text of its exception.
// An empty result means that nothing was thrown, which the caller treats as a test failure.
QString install_error(const speech::ModelHubAccess& hub, const std::string& model_id) {
    try {
        speech::install_whisper_model(model_id, {}, {}, hub);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

class WhisperInstallWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // The stages and byte counts of the install reach the interface unchanged, ending with
    // ("ready", total, total), and the model is installed.
    void installPassesProgressThrough() {
        PublishedModel hub;
        WhisperInstallWorker worker(u"small"_qs, hub.hub());
        ts::SignalLog log;
        // Connected before start(), so that the first signals are recorded too.
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"finished_ok"_qs);
        QCOMPARE(log.terminals().first().arguments, QStringList{u"small"_qs});

        // 39 + 36 + 3145733 = 3145808 bytes, the sum over all three files. Each progress report
        // must carry this total, whichever file is in transfer.
        const QString total =
            QString::number(hub.config.size() + hub.vocabulary.size() + hub.model.size());
        QStringList stages;
        for (const auto& entry : log.named(u"progress"_qs)) {
            // Only consecutive repeats are folded. A stage that returns for the next file is added
            // again, so the list shows the order of the files' passes and not just the set of
            // stages.
            if (stages.isEmpty() || stages.last() != entry.arguments[0]) {
                stages << entry.arguments[0];
            }
            const qint64 current = entry.arguments[1].toLongLong();
            QVERIFY(current >= 0 && current <= total.toLongLong());
            QCOMPARE(entry.arguments[2], total);
        }
        // Per file: its download, then its hashing pass; the model file comes last.
        QCOMPARE(stages, (QStringList{u"downloading"_qs, u"verify_downloading"_qs,
                                      u"downloading"_qs, u"verify_downloading"_qs,
                                      u"downloading"_qs, u"verify_downloading"_qs, u"ready"_qs}));
        QCOMPARE(log.named(u"progress"_qs).last().arguments,
                 (QStringList{u"ready"_qs, total, total}));
        QCOMPARE(ts::read_bytes(speech::whisper_model_dir("small") / "model.bin"), hub.model);
        QVERIFY(speech::whisper_model_installed("small"));
    }

    // A stop request during a slow download ends with `stopped`, once; the partial file stays
    // for a later resume and the model does not count as installed.
    void stopDuringADownload() {
        PublishedModel hub;
        ts::Reply slow = ts::Reply::bytes(hub.model);
        // At 256 KiB per second the model file takes about 12 seconds, which leaves time to cancel
        // while it is still incomplete.
        slow.bytes_per_second = 256 * 1024;
        hub.serve_model(slow);
        WhisperInstallWorker worker(u"small"_qs, hub.hub());
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        const fs::path partial = speech::whisper_model_dir("small") / "model.bin.part";
        // The existence check comes first because file_size throws for a missing file. Waiting for
        // at least one byte puts the stop inside the transfer of model.bin and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(partial) && fs::file_size(partial) > 0, 30000);
        worker.cancel();
        ts::wait_for_end(worker, log, 30000);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"stopped"_qs);
        QVERIFY(fs::exists(partial));
        QVERIFY(!speech::whisper_model_installed("small"));
    }

    // An empty fault leaves the hub untouched. The unknown model needs none, since only the small
    // model is published.
    void failuresInPlainWords_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("model_id");
        QTest::addColumn<QString>("expected");  // empty: the install's own message
        QTest::newRow("hub unreachable")
            << u"offline"_qs << u"small"_qs
            << u"The download server could not be reached. Check your internet connection and "
               "try again \u2014 a partial download resumes automatically."_qs;
        QTest::newRow("file does not match the list") << u"tampered"_qs << u"small"_qs << QString();
        QTest::newRow("unknown model") << QString() << u"tiny"_qs << QString();
    }

    void failuresInPlainWords() {
        QFETCH(QString, fault);
        QFETCH(QString, model_id);
        QFETCH(QString, expected);
        PublishedModel hub;
        // Taken before the server stops, so the offline case still aims at the address where the
        // hub was listening.
        const speech::ModelHubAccess access = hub.hub();
        if (fault == u"offline"_qs) {
            hub.bed.server.stop();
        } else if (fault == u"tampered"_qs) {
            // The same length with other content: 'x' instead of 'w'. The size still fits the
            // list, so only the digest can reveal the difference.
            hub.serve_model(ts::Reply::bytes(std::string(hub.model.size(), 'x')));
        }
        // The direct call runs first, in the same user data folder as the worker after it. The
        // message therefore has to be the same on a second attempt.
        if (expected.isEmpty()) {
            expected = install_error(access, model_id.toStdString());
            QVERIFY(!expected.isEmpty());
        }

        WhisperInstallWorker worker(model_id, access);
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"failed"_qs);
        QCOMPARE(log.terminals().first().arguments, QStringList{expected});
        QVERIFY(!speech::whisper_model_installed(model_id.toStdString()));
    }
};

// The queued signals need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(WhisperInstallWorkerTest)
#include "whisper_install_worker_test.moc"
