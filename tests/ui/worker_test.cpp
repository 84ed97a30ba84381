// The worker base: one core call on its own thread, signals that arrive queued and in order on
// the interface thread, a stop request the core can poll, and exactly one terminal signal as
// the last signal of every run; plus the overall percentages of the setup workers.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <QtTest>

#include "core/base/errors.h"
#include "ui/workers/setup_progress.h"
#include "ui/workers/worker.h"

using clipwise::ui::workers::diarization_setup_percent;
using clipwise::ui::workers::ErrorAfterStop;
using clipwise::ui::workers::local_ai_setup_percent;
using clipwise::ui::workers::Worker;

namespace {

// What the scripted core does when it is called.
enum class Core {
    Returns,             // reports progress and returns a result
    RaisesError,         // raises an error of the program with a finished message
    RaisesForeign,       // raises something that is not a std::exception
    WaitsForStop,        // polls the stop flag, then returns a partial result
    WaitsThenRaises,     // polls the stop flag, then raises an ordinary error
    WaitsThenStopError,  // polls the stop flag, then raises the core's own stop error
    RaisesStopError,     // raises the core's stop error without being asked to stop
};

class StopError : public clipwise::Error {
public:
    using Error::Error;
};

// A worker whose core function is scripted by the test; it lives in the tests only.
class ScriptedWorker : public Worker {
    Q_OBJECT

public:
    ScriptedWorker(Core core, ErrorAfterStop policy) : Worker(policy), core_(core) {}

signals:
    void progress(const QString& text);
    void finished_ok(const QString& result);
    void failed(const QString& message);
    void stopped(const QString& partial);

protected:
    void call_core() override {
        const clipwise::CancelFn cancel = cancel_fn();
        for (int step = 1; step <= 3; ++step) {
            emit progress(QStringLiteral("step %1").arg(step));
        }
        switch (core_) {
            case Core::Returns:
                result_ = QStringLiteral("all done");
                return;
            case Core::RaisesError:
                throw clipwise::Error("The model file is damaged.");
            case Core::RaisesForeign:
                throw 42;
            case Core::RaisesStopError:
                throw StopError("stopped by the core");
            case Core::WaitsForStop:
            case Core::WaitsThenRaises:
            case Core::WaitsThenStopError:
                break;
        }
        emit progress(QStringLiteral("waiting"));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cancel() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (core_ == Core::WaitsThenRaises) {
            throw std::runtime_error("pipe closed");
        }
        if (core_ == Core::WaitsThenStopError) {
            throw StopError("stopped by the core");
        }
        result_ = QStringLiteral("partial");
    }

    bool is_stop_error(const std::exception_ptr& error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const StopError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    void emit_finished() override { emit finished_ok(result_); }
    void emit_stopped() override { emit stopped(result_); }
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    const Core core_;
    QString result_;  // written on the worker thread, read there when the terminal is emitted
};

// Every signal of a worker as "name:argument", in the order the interface thread received it.
struct Recorder {
    QStringList events;

    void attach(ScriptedWorker& worker, QObject* context) {
        QObject::connect(&worker, &ScriptedWorker::progress, context,
                         [this](const QString& text) { events << u"progress:"_qs + text; });
        QObject::connect(&worker, &ScriptedWorker::finished_ok, context,
                         [this](const QString& text) { events << u"finished_ok:"_qs + text; });
        QObject::connect(&worker, &ScriptedWorker::failed, context,
                         [this](const QString& text) { events << u"failed:"_qs + text; });
        QObject::connect(&worker, &ScriptedWorker::stopped, context,
                         [this](const QString& text) { events << u"stopped:"_qs + text; });
    }

    QStringList terminals() const {
        QStringList found;
        for (const QString& event : events) {
            if (!event.startsWith(u"progress:"_qs)) {
                found << event;
            }
        }
        return found;
    }
};

}  // namespace

Q_DECLARE_METATYPE(Core)
Q_DECLARE_METATYPE(ErrorAfterStop)

class WorkerTest : public QObject {
    Q_OBJECT

private slots:
    void terminalSignal_data() {
        QTest::addColumn<Core>("core");
        QTest::addColumn<ErrorAfterStop>("policy");
        QTest::addColumn<bool>("stop_request");
        QTest::addColumn<QString>("terminal");

        const auto both = {ErrorAfterStop::Stopped, ErrorAfterStop::Failed};
        for (ErrorAfterStop policy : both) {
            const QString suffix =
                policy == ErrorAfterStop::Stopped ? u" (flag wins)"_qs : u" (error wins)"_qs;
            QTest::newRow(qPrintable(u"returns"_qs + suffix))
                << Core::Returns << policy << false << u"finished_ok:all done"_qs;
            QTest::newRow(qPrintable(u"program error"_qs + suffix))
                << Core::RaisesError << policy << false << u"failed:The model file is damaged."_qs;
            QTest::newRow(qPrintable(u"foreign error"_qs + suffix))
                << Core::RaisesForeign << policy << false << u"failed:Unknown error"_qs;
            QTest::newRow(qPrintable(u"stop request, core returns"_qs + suffix))
                << Core::WaitsForStop << policy << true << u"stopped:partial"_qs;
            QTest::newRow(qPrintable(u"stop request, core raises its stop error"_qs + suffix))
                << Core::WaitsThenStopError << policy << true << u"stopped:"_qs;
            QTest::newRow(qPrintable(u"stop error without a request"_qs + suffix))
                << Core::RaisesStopError << policy << false << u"stopped:"_qs;
        }
        QTest::newRow("error after a stop request, flag wins")
            << Core::WaitsThenRaises << ErrorAfterStop::Stopped << true << u"stopped:"_qs;
        QTest::newRow("error after a stop request, error wins")
            << Core::WaitsThenRaises << ErrorAfterStop::Failed << true << u"failed:pipe closed"_qs;
    }

    // Whatever the core does, the interface receives the progress in order and then exactly
    // one terminal signal, which is the last signal of the run.
    void terminalSignal() {
        QFETCH(Core, core);
        QFETCH(ErrorAfterStop, policy);
        QFETCH(bool, stop_request);
        QFETCH(QString, terminal);

        ScriptedWorker worker(core, policy);
        Recorder recorder;
        recorder.attach(worker, this);
        worker.start();
        if (stop_request) {
            QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"progress:waiting"_qs), 10000);
            QVERIFY(worker.isRunning());
            worker.cancel();
        }
        QVERIFY(worker.wait(15000));
        QTRY_COMPARE(recorder.terminals().size(), 1);
        // Nothing else may still be on its way.
        QCoreApplication::processEvents();
        QTest::qWait(20);

        QCOMPARE(recorder.terminals(), QStringList{terminal});
        QCOMPARE(recorder.events.last(), terminal);
        QCOMPARE(
            recorder.events.mid(0, 3),
            (QStringList{u"progress:step 1"_qs, u"progress:step 2"_qs, u"progress:step 3"_qs}));
    }

    // The signals are delivered on the interface thread, not on the worker's.
    void signalsArriveOnTheInterfaceThread() {
        ScriptedWorker worker(Core::Returns, ErrorAfterStop::Stopped);
        QList<QThread*> threads;
        connect(&worker, &ScriptedWorker::progress, this,
                [&threads] { threads << QThread::currentThread(); });
        connect(&worker, &ScriptedWorker::finished_ok, this,
                [&threads] { threads << QThread::currentThread(); });
        worker.start();
        QVERIFY(worker.wait(10000));
        QTRY_COMPARE(threads.size(), 4);
        for (QThread* thread : threads) {
            QCOMPARE(thread, QThread::currentThread());
        }
    }

    // A stop request made before the worker ever ran still ends in a stop.
    void stopRequestedBeforeStart() {
        ScriptedWorker worker(Core::WaitsForStop, ErrorAfterStop::Stopped);
        Recorder recorder;
        recorder.attach(worker, this);
        worker.cancel();
        worker.start();
        QVERIFY(worker.wait(10000));
        QTRY_COMPARE(recorder.terminals(), QStringList{u"stopped:partial"_qs});
    }

    void localAiSetupPercent_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        constexpr qint64 gib = qint64{1} << 30;
        QTest::newRow("runner half (truncated)") << u"runner"_qs << qint64{50} << qint64{100} << 2;
        QTest::newRow("runner hashed") << u"verify_runner"_qs << qint64{10} << qint64{10} << 5;
        QTest::newRow("cuda runtime start")
            << u"runner_cuda_runtime"_qs << qint64{0} << qint64{100} << 5;
        QTest::newRow("cuda runtime hashed")
            << u"verify_runner_cuda_runtime"_qs << qint64{100} << qint64{100} << 10;
        QTest::newRow("model half") << u"model"_qs << qint64{50} << qint64{100} << 50;
        QTest::newRow("model bytes past 4 GiB") << u"model"_qs << 3 * gib << 6 * gib << 50;
        QTest::newRow("model hashed to the end") << u"verify_model"_qs << 5 * gib << 5 * gib << 90;
        QTest::newRow("more bytes than announced")
            << u"model"_qs << qint64{300} << qint64{100} << 90;
        QTest::newRow("unknown total counts as 1") << u"model"_qs << qint64{7} << qint64{0} << 90;
        QTest::newRow("smoke test starts") << u"smoke_test"_qs << qint64{0} << qint64{1} << 90;
        QTest::newRow("completion") << u"done"_qs << qint64{1} << qint64{1} << 100;
        QTest::newRow("never past 100") << u"cpu_fallback"_qs << qint64{9} << qint64{1} << 100;
        QTest::newRow("truncated, not rounded") << u"model"_qs << qint64{999} << qint64{1000} << 89;
    }

    void localAiSetupPercent() {
        QFETCH(QString, stage);
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(local_ai_setup_percent(stage.toStdString(), current, total), percent);
    }

    void diarizationSetupPercent_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("segmentation half") << u"segmentation"_qs << qint64{50} << qint64{100} << 7;
        QTest::newRow("segmentation hashed")
            << u"verify_segmentation_model"_qs << qint64{100} << qint64{100} << 15;
        QTest::newRow("embedding start") << u"embedding"_qs << qint64{0} << qint64{100} << 15;
        QTest::newRow("embedding half") << u"embedding"_qs << qint64{50} << qint64{100} << 57;
        QTest::newRow("embedding end") << u"verify_embedding"_qs << qint64{8} << qint64{8} << 100;
        QTest::newRow("overshoot") << u"embedding"_qs << qint64{20} << qint64{8} << 100;
    }

    void diarizationSetupPercent() {
        QFETCH(QString, stage);
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(diarization_setup_percent(stage.toStdString(), current, total), percent);
    }

    // The jump between the two downloads: never above 15 while the segmentation model comes
    // in, never below 15 afterwards.
    void diarizationSetupSlicesDoNotOverlap() {
        for (qint64 done = 0; done <= 1000; done += 7) {
            QVERIFY(diarization_setup_percent("segmentation", done, 1000) <= 15);
            QVERIFY(diarization_setup_percent("embedding", done, 1000) >= 15);
        }
    }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "worker_test.moc"
