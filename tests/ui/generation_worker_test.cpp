// The generation worker with the real generator: the real llama.cpp runner with the tiny test
// model for a whole run, a runner that takes its time for the stop request, and failures with
// the generator's own message. Each run ends with exactly one terminal signal, as its last.

#include <filesystem>

#include <QtTest>

#include "core/generation/runner_receipts.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"
#include "core/net/file_digest.h"
#include "signal_log.h"
#include "test_support/process_table.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"
#include "ui/workers/generation_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
namespace generation = clipwise::generation;
using clipwise::ui::workers::GenerationRequest;
using clipwise::ui::workers::GenerationWorker;

namespace {

// Records the outputs of a finished run besides the signal log.
struct Outputs {
    QList<generation::GeneratedOutputs> received;
    void attach(GenerationWorker& worker, QObject* context) {
        QObject::connect(
            &worker, &GenerationWorker::finished_ok, context,
            [this](const generation::GeneratedOutputs& outputs) { received << outputs; });
    }
};

// A whole run of `request` with the program's own runner: its signal log and its records.
struct WholeRun {
    ts::SignalLog log;
    Outputs outputs;
    WholeRun(const GenerationRequest& request, QObject* context) {
        GenerationWorker worker(request);
        ts::watch_worker(log, worker, context);
        outputs.attach(worker, context);
        worker.start();
        ts::wait_for_end(worker, log, 300000);
    }
};

GenerationRequest one_minute_talk() {
    GenerationRequest request;
    request.transcript = ts::talk_transcript({.minutes = 1});
    request.device_mode = QStringLiteral("cpu");
    // The tiny test model repeats its one answer, which no grammar allows.
    request.constrain_answers = false;
    return request;
}

// A runner folder of the test pins whose runner marks that it has started and then sleeps: a
// completion that only ends when stopped.
struct SlowRunner {
    ts::TempDir temp;
    generation::RunnerPins pins = ts::test_pins();
    generation::RunnerEnvironment env;
    fs::path started = temp.path() / "runner-started";

    explicit SlowRunner(const fs::path& user_data) {
        env = ts::test_environment(pins, temp.path() / "resources", user_data);
        const fs::path folder = generation::llama_runtime_dir(env);
        ts::make_runner_folder(folder, "cpu", pins,
                               "touch '" + started.string() + "'\nexec sleep 60\n");
        generation::write_runner_receipt(folder, pins.cpu_release.archive_sha256, "cpu", pins);
    }
};

// A catalogue entry pinned to the tiny test model, installed where that entry belongs: what the
// real runner runs here is exactly what the entry describes.
generation::TextModel install_tiny_model() {
    const fs::path tiny = CLIPWISE_TEST_TINY_GGUF;
    generation::TextModel model;
    model.model_id = "tiny-ready";
    model.display_name = "Tiny test model";
    model.filename = "tiny-ready.gguf";
    model.sha256 = clipwise::net::sha256_file(tiny);
    model.size_bytes = static_cast<std::int64_t>(fs::file_size(tiny));
    const fs::path installed = generation::model_path(model);
    fs::create_directories(installed.parent_path());
    fs::copy_file(tiny, installed);
    return model;
}

}  // namespace

class GenerationWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // The real runner answers with the tiny model; the stages arrive in order and the checked
    // record comes last, made on the CPU from the installed model.
    void generatesWithTheRealRunner() {
        ts::ScopedUserData user_data;
        GenerationRequest request = one_minute_talk();
        request.model = install_tiny_model();
        const fs::path installed = generation::model_path(*request.model);

        WholeRun run(request, this);
        const ts::SignalLog& log = run.log;
        const Outputs& outputs = run.outputs;

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"finished_ok"_qs);
        QStringList stages;
        for (const auto& entry : log.named(u"progress"_qs)) {
            stages << entry.arguments.first();
        }
        QCOMPARE(stages.first(), u"preparing_prompt"_qs);
        QVERIFY(stages.contains(u"starting_local_model"_qs));
        QVERIFY(stages.contains(u"validating_output"_qs));
        QCOMPARE(stages.last(), u"complete"_qs);
        QCOMPARE(outputs.received.size(), 1);
        const generation::GeneratedOutputs& result = outputs.received.first();
        QCOMPARE(result.device_mode, std::string("cpu"));
        QCOMPARE(result.model_path, installed.string());
        QCOMPARE(result.model_sha256, request.model->sha256);
        QCOMPARE(result.runner_version, generation::platform_runner_pins().cpu_release.tag);
        QVERIFY(!result.chapters.empty());
    }

    // A GGUF file of one's own, outside the models folder, runs in place of the catalogue
    // model; the record names that file and its digest.
    void generatesWithAFileOfOnesOwn() {
        ts::ScopedUserData user_data;
        install_tiny_model();  // the runner's set-up needs no catalogue model, the run none
        const fs::path own = user_data.path() / "elsewhere" / "my-tiny.gguf";
        fs::create_directories(own.parent_path());
        fs::copy_file(CLIPWISE_TEST_TINY_GGUF, own);
        GenerationRequest request = one_minute_talk();
        request.model_file = own;

        WholeRun run(request, this);
        QVERIFY(run.log.one_terminal_last());
        QCOMPARE(run.log.terminals().first().name, u"finished_ok"_qs);
        const Outputs& outputs = run.outputs;
        QCOMPARE(outputs.received.size(), 1);
        const generation::GeneratedOutputs& result = outputs.received.first();
        QCOMPARE(result.model_path, fs::canonical(own).string());
        QCOMPARE(result.model_sha256, clipwise::net::sha256_file(own));
        QVERIFY(!result.chapters.empty());
    }

    // A stop request while the runner works ends the run with `stopped`, once.
    void stopWhileTheRunnerWorks() {
        ts::adopt_orphans();
        ts::ScopedUserData user_data;
        SlowRunner runner(user_data.path());
        const fs::path model = generation::model_path(generation::get_model());
        ts::write_bytes(model, "GGUF");

        GenerationWorker worker(one_minute_talk(), runner.env);
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        // The stop comes once the runner child is known to be running.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(runner.started), 30000);
        QVERIFY(worker.isRunning());
        worker.cancel();
        ts::wait_for_end(worker, log, 30000);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"stopped"_qs);
        QCOMPARE(QString::fromStdString(ts::describe(ts::wait_until_no_running_children())),
                 QString());
    }

    void failuresCarryTheGeneratorsMessage_data() {
        QTest::addColumn<bool>("empty_transcript");
        QTest::addColumn<QString>("device_mode");
        QTest::addColumn<QString>("message_part");
        QTest::newRow("nothing to generate from")
            << true << u"cpu"_qs << u"No transcript to generate from."_qs;
        // This computer has no NVIDIA GPU; a forced GPU fails before any prompt is sent.
        QTest::newRow("forced GPU missing")
            << false << u"gpu"_qs
            << u"Force GPU is selected, but no compatible NVIDIA GPU/driver is available."_qs;
    }

    void failuresCarryTheGeneratorsMessage() {
        QFETCH(bool, empty_transcript);
        QFETCH(QString, device_mode);
        QFETCH(QString, message_part);
        ts::ScopedUserData user_data;
        SlowRunner runner(user_data.path());
        runner.env.nvidia_gpu_available = [] { return false; };
        GenerationRequest request = one_minute_talk();
        request.device_mode = device_mode;
        if (empty_transcript) {
            request.transcript = clipwise::Transcript{};
        }

        GenerationWorker worker(request, runner.env);
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log, 30000);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"failed"_qs);
        const QString message = log.terminals().first().arguments.value(0);
        QVERIFY2(message.contains(message_part), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(GenerationWorkerTest)
#include "generation_worker_test.moc"
