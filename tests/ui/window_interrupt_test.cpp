// A request to end the program (SIGTERM, as a session that ends sends it) reaching a window
// that transcribes a long recording with the real ffmpeg: the window closes through its close
// sequence, so the unsaved work is autosaved, the transcription stops, ffmpeg is ended and the
// partial audio removed before anything else happens. The request is sent to this test program
// itself, so it is the test's only case.

#include <csignal>
#include <filesystem>

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/interrupts.h"
#include "core/content/projects.h"
#include "core/speech/whisper_models.h"
#include "named_widget.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/window_start.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::ui::MainWindow;

class WindowInterruptTest : public QObject {
    Q_OBJECT

private slots:
    void terminationClosesTheWindowAndEndsItsWork() {
        ts::adopt_orphans();
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        ts::place_whisper_model(CLIPWISE_TEST_WHISPER_MODEL_DIR, "Fast");
        const fs::path recording = dir_.path() / "long.wav";
        ts::write_long_silent_wav(recording);
        const fs::path temp = fs::path(user_data_.path().toStdString()) / "temp";

        clipwise::interrupts::install();
        auto window = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        const clipwise::ui::CloseOnInterrupt close_on_interrupt(*window);
        QVERIFY(ts::choose(ts::named<QComboBox>(*window, "cb_quality"), QStringLiteral("Fast")));
        window->show();
        window->session().set_master_prompt(QStringLiteral("Unsaved prompt before the end"));
        window->session().mark_dirty();
        QVERIFY(window->open_recording(recording));
        ts::click(window->import_page()->btn_start());
        QVERIFY(
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription) &&
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription)->isRunning());

        // ffmpeg runs and has begun to write the extracted audio.
        std::int64_t ffmpeg = 0;
        const auto ffmpeg_writes = [&] {
            for (const auto& child : ts::running_children_of(::getpid())) {
                if (child.name == "ffmpeg") {
                    ffmpeg = child.pid;
                }
            }
            std::error_code ec;
            return ffmpeg != 0 && !fs::is_empty(temp, ec);
        };
        QTRY_VERIFY_WITH_TIMEOUT(ffmpeg_writes(), 120000);

        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 20000);

        QVERIFY(clipwise::interrupts::requested());
        QVERIFY(
            !window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription)->isRunning());
        QVERIFY(!ts::process_entry(ffmpeg).has_value());
        QCOMPARE(QString::fromStdString(ts::describe(ts::running_children_of(::getpid()))),
                 QString());
        std::error_code ec;
        QVERIFY(fs::is_empty(temp, ec));
        const std::optional<clipwise::content::Project> autosaved = clipwise::content::recover();
        QVERIFY(autosaved.has_value());
        QCOMPARE(autosaved->generated_prompt, std::string("Unsaved prompt before the end"));
    }

private:
    QTemporaryDir user_data_;
    ts::TempDir dir_;
};

QTEST_MAIN(WindowInterruptTest)
#include "window_interrupt_test.moc"
