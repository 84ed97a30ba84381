// The local AI setup worker against the real setup: a scripted runner already installed with
// its receipt, the model served by a loopback HTTPS server with a test CA, and the real smoke
// test through that runner. Overall percentages per stage, the target path fixed when the worker
// is built, a stop during the model download, and failures as the user reads them. Each run ends
// with exactly one terminal signal, as its last signal.

#include <filesystem>

#include <QtTest>

#include "core/base/settings.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/runner_receipts.h"
#include "core/net/file_digest.h"
#include "signal_log.h"
#include "test_support/https_test_bed.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "ui/workers/local_ai_setup_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
namespace generation = clipwise::generation;
using clipwise::ui::workers::LocalAiSetupRequest;
using clipwise::ui::workers::LocalAiSetupWorker;

namespace {

// Answers every prompt like llama.cpp does when the model says it is ready.
constexpr const char* kReadyRunner = "printf 'banner\\n> %s\\n{\"status\": \"ready\"}\\n' \"$4\"\n";

std::string model_bytes(std::size_t size) {
    return "GGUF" + std::string(size - 4, 'q');
}

// A user-data folder with a validated CPU runner, and a test model on a loopback server.
struct SetupBed {
    ts::ScopedUserData user_data;
    ts::HttpsTestBed bed;
    generation::RunnerPins pins = ts::test_pins();
    std::string served = model_bytes(1'200'000);
    generation::TextModel model;

    SetupBed() {
        const fs::path resources = bed.dir.path() / "resources";
        ts::write_bytes(resources / "licenses" / "models" / "QWEN_MODELS_NOTICE.txt", "Qwen\n");
        ts::write_bytes(resources / "licenses" / "Apache-2.0.txt", "Apache\n");
        const fs::path runner = user_data.path() / "runtime" / "llama";
        ts::make_runner_folder(runner, "cpu", pins, kReadyRunner);
        generation::write_runner_receipt(runner, pins.cpu_release.archive_sha256, "cpu", pins);

        bed.server.serve("/model.gguf", ts::Reply::bytes(served));
        model.model_id = "tiny-test";
        model.display_name = "Tiny test model";
        model.filename = "tiny-test.gguf";
        model.url = bed.url("/model.gguf");
        model.sha256 = clipwise::net::sha256_hex(served);
        model.size_bytes = static_cast<std::int64_t>(served.size());
    }

    generation::LocalAiEnvironment environment() const {
        generation::LocalAiEnvironment env;
        env.runner = ts::test_environment(pins, bed.dir.path() / "shipped", user_data.path());
        env.downloads.hosts = ts::HttpsTestBed::approval();
        env.downloads.trust = bed.trust;
        env.downloads.free_space = [](const fs::path&) { return std::uintmax_t{1} << 40; };
        env.resource_dir = bed.dir.path() / "resources";
        return env;
    }

    LocalAiSetupRequest request() const {
        return {.repair = false, .device_mode = QStringLiteral("cpu"), .model = model};
    }
};

}  // namespace

class LocalAiSetupWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // The stages come with their overall percentages (the model fills 10–90, the smoke test
    // 90–100), the byte counts pass through, and the model ends installed and smoke-tested in
    // the place worked out when the worker was built, even though the models folder setting
    // changed before the run.
    void setupReportsOverallPercentagesAndInstalls() {
        SetupBed setup;
        LocalAiSetupWorker worker(setup.request(), setup.environment());
        const fs::path target = generation::resolved_model_path(setup.model, std::nullopt);
        QCOMPARE(worker.target_path(), target);
        QVERIFY(clipwise::settings::set_setting("models_folder",
                                                (setup.user_data.path() / "elsewhere").string()));

        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"finished_ok"_qs);
        QStringList stages;
        for (const auto& entry : log.named(u"progress"_qs)) {
            const QString& stage = entry.arguments[0];
            const int percent = entry.arguments[1].toInt();
            const qint64 current = entry.arguments[2].toLongLong();
            const qint64 total = entry.arguments[3].toLongLong();
            if (stages.isEmpty() || stages.last() != stage) {
                stages << stage;
            }
            if (stage == u"model"_qs || stage == u"verify_model"_qs) {
                QVERIFY2(percent >= 10 && percent <= 90, qPrintable(stage));
                QCOMPARE(total, static_cast<qint64>(setup.served.size()));
                // Within a pass the bar only moves forward, and a full pass ends at 90.
                const int expected_at_least = 10 + static_cast<int>(80 * current / total) - 1;
                QVERIFY2(percent >= expected_at_least && percent <= expected_at_least + 1,
                         qPrintable(stage + u' ' + QString::number(percent)));
                if (current == total) {
                    QCOMPARE(percent, 90);
                }
            } else {
                QVERIFY2(percent >= 90 && percent <= 100, qPrintable(stage));
            }
        }
        QCOMPARE(stages, (QStringList{u"model"_qs, u"verify_model"_qs, u"smoke"_qs}));
        const auto last = log.named(u"progress"_qs).last().arguments;
        QCOMPARE(last, (QStringList{u"smoke"_qs, u"100"_qs, u"1"_qs, u"1"_qs}));

        QCOMPARE(ts::read_bytes(target), setup.served);
        QVERIFY(
            generation::validation_receipt_valid(setup.model, target, "cpu", setup.environment()));
        QVERIFY(!fs::exists(setup.user_data.path() / "elsewhere" / "text"));
    }

    // A stop request while the model trickles in ends the run with `stopped`, once; the
    // partial download stays for the next attempt and no model is installed.
    void stopDuringTheModelDownload() {
        SetupBed setup;
        ts::Reply slow = ts::Reply::bytes(setup.served);
        slow.bytes_per_second = 100 * 1024;
        setup.bed.server.serve("/model.gguf", slow);
        LocalAiSetupWorker worker(setup.request(), setup.environment());
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(!log.named(u"progress"_qs).isEmpty() &&
                                     log.named(u"progress"_qs).last().arguments[2].toLongLong() > 0,
                                 30000);
        worker.cancel();
        ts::wait_for_end(worker, log, 30000);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"stopped"_qs);
        QVERIFY(!fs::exists(worker.target_path()));
    }

    void failuresAsTheUserReadsThem_data() {
        QTest::addColumn<bool>("foreign_certificate");
        QTest::addColumn<QString>("message_start");
        // The server's certificate comes from an authority the client does not trust: the
        // friendly certificate text naming the model's host, not the raw TLS error.
        QTest::newRow("certificate") << true
                                     << u"The secure connection to localhost could not be "
                                        "verified (certificate problem)."_qs;
        // The served file does not match its pin: the setup's own message, unchanged.
        QTest::newRow("digest mismatch") << false << QString();
    }

    void failuresAsTheUserReadsThem() {
        QFETCH(bool, foreign_certificate);
        QFETCH(QString, message_start);
        SetupBed setup;
        generation::LocalAiEnvironment env = setup.environment();
        ts::TestCa foreign_ca("Someone Else's Root");
        if (foreign_certificate) {
            env.downloads.trust = clipwise::net::TlsContext::create(
                {.use_os_store = false,
                 .ca_bundle = foreign_ca.write_bundle(setup.bed.dir.path() / "foreign.pem")});
        } else {
            setup.bed.server.serve("/model.gguf", ts::Reply::bytes(model_bytes(1'200'000) + "x"));
        }

        QString direct;
        if (!foreign_certificate) {
            try {
                generation::setup_local_ai(false, {}, {}, setup.model, std::nullopt, "cpu", env);
            } catch (const std::exception& error) {
                direct = QString::fromUtf8(error.what());
            }
            QVERIFY(!direct.isEmpty());
        }

        LocalAiSetupWorker worker(setup.request(), env);
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        const auto failed = log.terminals().first();
        QCOMPARE(failed.name, u"failed"_qs);
        const QString message = failed.arguments.value(0);
        if (foreign_certificate) {
            QVERIFY2(message.startsWith(message_start), qPrintable(message));
            QVERIFY2(message.contains(u"antivirus/proxy"_qs), qPrintable(message));
        } else {
            QCOMPARE(message, direct);
        }
        QVERIFY(!fs::exists(worker.target_path()));
    }
};

QTEST_GUILESS_MAIN(LocalAiSetupWorkerTest)
#include "local_ai_setup_worker_test.moc"
