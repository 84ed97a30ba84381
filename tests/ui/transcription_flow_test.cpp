// The main path of the window with real parts: a recording chosen on the start page,
// transcribed by CTranslate2 with the tiny.en model placed as the "Fast" quality's model,
// segments shown in the editor while they are recognised, the run's ending, a stop that keeps
// the partial transcript, an edit saved and exported, and the clear message of each kind of
// bad input, which never starts a task it cannot finish and never loses what the user had.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/settings.h"
#include "core/base/timecode.h"
#include "core/content/projects.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/media_fixtures.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "ui/pages/import_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/workers/transcription_worker.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::Transcript;
using clipwise::ui::MainWindow;

namespace {

constexpr int kRunLimitMs = 240000;  // only catches a hang

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A window whose engine chip needs no probe of this computer.
std::unique_ptr<MainWindow> make_window() {
    auto window = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
    if (!ts::choose(ts::named<QComboBox>(*window, "cb_quality"), QStringLiteral("Fast")) ||
        !ts::choose(ts::named<QComboBox>(*window, "cb_language"), QStringLiteral("English"))) {
        throw std::runtime_error("the start page's lists do not offer Fast and English");
    }
    return window;
}

bool transcription_running(const MainWindow& window) {
    return window.session().worker_slot(clipwise::ui::WorkerSlot::Transcription) &&
           window.session().worker_slot(clipwise::ui::WorkerSlot::Transcription)->isRunning();
}

}  // namespace

class TranscriptionFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        talk_ = ts::synthesize_speech(dir_.path(), "talk", ts::two_window_talk());
        ts::place_whisper_model(CLIPWISE_TEST_WHISPER_MODEL_DIR, "Fast");
    }

    // Segments appear in the editor while the run goes on; the run ends with the transcript
    // in the editor, the status line of the Part, unsaved work and the prompt page; the Pro
    // options chosen reach the run and are kept in the settings. An edited
    // line then survives "Save changes", the export and a reload of the project, and the lines
    // the user left alone keep the recogniser's fractional times in the subtitles.
    void transcribesEditsAndExports() {
        auto window = make_window();
        QVERIFY(window->open_recording(talk_));
        QCOMPARE(ts::named<QLabel>(*window, "lbl_file")->text(), QStringLiteral("talk.wav"));

        int live_changes = 0;
        connect(ts::named<QPlainTextEdit>(*window, "txt_transcript"), &QPlainTextEdit::textChanged,
                this, [&] {
                    if (!window->session().transcript() &&
                        !ts::named<QPlainTextEdit>(*window, "txt_transcript")
                             ->toPlainText()
                             .isEmpty()) {
                        ++live_changes;
                        QVERIFY(!window->session().is_dirty());
                    }
                });
        QVERIFY(ts::step_to(ts::named<QSpinBox>(*window, "sp_batch"), 2));
        ts::click(window->import_page()->btn_start());
        QVERIFY(transcription_running(*window));
        const auto* transcriber = qobject_cast<clipwise::ui::workers::TranscriptionWorker*>(
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription).get());
        QVERIFY(transcriber != nullptr);
        QCOMPARE(transcriber->options().batch_size, 2);
        QCOMPARE(ts::page_stack(*window)->currentIndex(), int(MainWindow::PageTranscript));
        QVERIFY(!window->import_page()->btn_start()->isEnabled());
        QVERIFY(window->import_page()->btn_stop()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT((window->session().transcript() != nullptr), kRunLimitMs);

        const Transcript& transcript = *window->session().transcript();
        QVERIFY(transcript.segments.size() >= 2);
        QVERIFY2(live_changes >= 1, "no segment was shown before the run ended");
        QCOMPARE(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText(),
                 QString::fromStdString(transcript.timestamped_text()));
        QCOMPARE(ts::status_line(*window)->text(),
                 QStringLiteral("Ready.  \u00B7  %1 segments \u00B7 %2 \u00B7 %3")
                     .arg(transcript.segments.size())
                     .arg(QString::fromStdString(transcript.meta.language),
                          QString::fromStdString(transcript.meta.model)));
        QCOMPARE(ts::page_stack(*window)->currentIndex(), int(MainWindow::PagePrompt));
        QVERIFY(window->session().is_dirty());
        QVERIFY(window->import_page()->btn_start()->isEnabled());
        QVERIFY(!window->import_page()->btn_stop()->isEnabled());
        QVERIFY(ts::word_error_rate(ts::spoken_text(ts::two_window_talk()),
                                    transcript.full_text()) <= 0.25);
        QCOMPARE(clipwise::settings::get_setting("quality"), clipwise::json::Json("Fast"));
        QCOMPARE(clipwise::settings::get_setting("transcription_language"),
                 clipwise::json::Json("English"));
        QCOMPARE(clipwise::settings::get_setting("batch_size"), clipwise::json::Json(2));

        // Edit the second line's text; type new times on the last line.
        const std::vector<clipwise::Segment> recognised = transcript.segments;
        QStringList lines = ts::named<QPlainTextEdit>(*window, "txt_transcript")
                                ->toPlainText()
                                .split(QLatin1Char('\n'));
        const qsizetype close = lines[1].indexOf(QLatin1Char(']'));
        lines[1] = lines[1].left(close + 1) + QStringLiteral(" Corrected by hand.");
        const qsizetype last = lines.size() - 1;
        lines[last] = QStringLiteral("[00:10:00 - 00:10:02]") +
                      lines[last].mid(lines[last].indexOf(QLatin1Char(']')) + 1);
        ts::click(ts::named<QPushButton>(*window, "btn_view_text"));
        ts::paste_over(ts::named<QPlainTextEdit>(*window, "txt_transcript"),
                       lines.join(QLatin1Char('\n')));
        ts::click(window->transcript_page()->btn_save_transcript());
        QCOMPARE(ts::status_line(*window)->text(), QStringLiteral("Save changes \u2713"));
        QVERIFY((window->session().project() != nullptr));
        QCOMPARE(window->session().project()->transcript_revisions.size(), std::size_t{1});

        const fs::path srt = dir_.path() / "talk.srt";
        QString suggested;
        QString filter;
        window->export_page()->ask_save_path = [&](const QString&, const QString& path,
                                                   const QString& pattern) {
            suggested = path;
            filter = pattern;
            return QString::fromStdString(srt.string());
        };
        QSignalSpy exported(window->export_page(), &clipwise::ui::ExportPage::exported);
        ts::choose(ts::named<QComboBox>(*window, "cb_format"), QStringLiteral("SRT"));
        ts::click(window->export_page()->btn_export());
        QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
        QCOMPARE(filter, QStringLiteral("*.srt"));
        QVERIFY2(suggested.endsWith(QStringLiteral("/talk.srt")), qPrintable(suggested));
        const std::string subtitles = read_file(srt);
        QVERIFY(subtitles.find("Corrected by hand.") != std::string::npos);
        for (std::size_t index = 0; index + 1 < recognised.size(); ++index) {
            const std::string cue = clipwise::timecode::srt_timestamp(recognised[index].start) +
                                    " --> " +
                                    clipwise::timecode::srt_timestamp(recognised[index].end);
            QVERIFY2(subtitles.find(cue) != std::string::npos, cue.c_str());
        }
        QVERIFY(subtitles.find("00:10:00,000 --> 00:10:02,000") != std::string::npos);
        QCOMPARE(window->session().project()->export_history.size(), std::size_t{1});

        // The project file on disk holds the edit.
        const auto saved = clipwise::content::list_projects();
        QCOMPARE(saved.size(), std::size_t{1});
        const Transcript reloaded =
            clipwise::content::load_project(saved.front().path).get_transcript();
        QCOMPARE(reloaded.segments[1].text, std::string("Corrected by hand."));
        // The project keeps times to the millisecond.
        QVERIFY(std::abs(reloaded.segments[0].start - recognised[0].start) <= 0.0005);
    }

    // A stop after the first recognised segment keeps what was recognised, without unsaved
    // work. The stop request is made on the worker's thread when the first segment is emitted,
    // so a short clip cannot finish before the request arrives; the window's own stop follows
    // on the interface thread while the run is still winding down.
    void stopKeepsThePartialTranscript() {
        auto window = make_window();
        QVERIFY(window->open_recording(talk_));
        ts::click(window->import_page()->btn_start());
        auto* transcriber = qobject_cast<clipwise::ui::workers::TranscriptionWorker*>(
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription).get());
        QVERIFY(transcriber != nullptr);
        std::atomic<bool> stop_sent{false};
        connect(
            transcriber, &clipwise::ui::workers::TranscriptionWorker::segment, transcriber,
            [&stop_sent, transcriber] {
                if (!stop_sent.exchange(true)) {
                    transcriber->cancel();
                }
            },
            Qt::DirectConnection);
        bool window_stop_seen = false;
        connect(ts::named<QPlainTextEdit>(*window, "txt_transcript"), &QPlainTextEdit::textChanged,
                this, [&] {
                    if (!window_stop_seen && stop_sent && transcription_running(*window)) {
                        window_stop_seen = true;
                        ts::click(window->import_page()->btn_stop());
                        QCOMPARE(ts::status_line(*window)->text(),
                                 QStringLiteral("Stopping safely..."));
                        QVERIFY(!window->import_page()->btn_stop()->isEnabled());
                    }
                });
        // The pipeline's own status line says "Transcription stopped" before the run's end
        // reaches the window; the end is when the buttons are back.
        QTRY_VERIFY_WITH_TIMEOUT(window->import_page()->btn_start()->isEnabled(), kRunLimitMs);
        QVERIFY(!transcription_running(*window));
        QCOMPARE(ts::status_line(*window)->text(), QStringLiteral("Transcription stopped"));
        QVERIFY(stop_sent);
        QVERIFY((window->session().transcript() != nullptr));
        QVERIFY(!window->session().transcript()->segments.empty());
        QVERIFY(!window->session().is_dirty());
        QVERIFY(window->import_page()->btn_start()->isEnabled());
        QCOMPARE(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText(),
                 QString::fromStdString(window->session().transcript()->timestamped_text()));
    }

    // Words typed into the transcript are not lost to a run that fails: the editor is emptied
    // for the run's lines, and the edited transcript, typing included, comes back, also for
    // the readers while the run goes on.
    void editsSurviveAFailedRun() {
        auto window = make_window();
        Transcript earlier;
        earlier.segments = {{0.0, 1.0, "Kept from before.", std::nullopt}};
        window->session().set_transcript(earlier);
        ts::click(ts::named<QPushButton>(*window, "btn_view_text"));
        QPlainTextEdit* editor = ts::named<QPlainTextEdit>(*window, "txt_transcript");
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Left);  // before the full stop
        QTest::keyClicks(editor, QStringLiteral(" and edited"));

        const fs::path broken = dir_.path() / "broken.mp4";
        std::ofstream(broken) << "this is not a video";
        QVERIFY(window->open_recording(broken));
        ts::BoxRecorder boxes;
        boxes.watch(this);
        ts::click(window->import_page()->btn_start());
        QCOMPARE(window->session().working_transcript()->segments.front().text,
                 std::string("Kept from before and edited."));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kRunLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!transcription_running(*window), kRunLimitMs);
        QCOMPARE(window->session().working_transcript()->segments.front().text,
                 std::string("Kept from before and edited."));
        QVERIFY2(editor->toPlainText().contains(QStringLiteral("Kept from before and edited.")),
                 qPrintable(editor->toPlainText()));
    }

    // Each kind of bad input: its message, no task started where none can succeed, and the
    // input and transcript the user had are still there.
    void badInputGivesClearMessages() {
        auto window = make_window();
        QVERIFY(window->open_recording(talk_));
        Transcript earlier;
        earlier.segments = {{0.0, 1.0, "Kept from before.", std::nullopt}};
        window->session().set_transcript(earlier);
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(earlier.timestamped_text()));

        ts::BoxRecorder boxes;
        boxes.watch(this);

        // Refused before any task starts.
        const fs::path notes = dir_.path() / "notes.txt";
        std::ofstream(notes) << "not media";
        QVERIFY(!window->open_recording(notes));
        QVERIFY(!window->open_recording(dir_.path() / "gone.mp4"));
        ts::type_over(ts::named<QLineEdit>(*window, "in_youtube"),
                      QStringLiteral("www.youtube.com/watch?v=x"));
        ts::click(window->import_page()->btn_youtube());
        QCOMPARE(boxes.texts.size(), 3);
        QCOMPARE(boxes.texts[0], QStringLiteral("Unsupported file type."));
        QVERIFY(boxes.texts[1].startsWith(QStringLiteral("The file cannot be found: ")));
        QVERIFY(boxes.texts[1].contains(QStringLiteral("gone.mp4")));
        QCOMPARE(boxes.texts[2], QStringLiteral("Please paste a valid YouTube URL."));
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::OnlineImport));
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription));
        QCOMPARE(window->session().media_input().path,
                 std::optional<fs::path>(fs::absolute(talk_)));

        // A file that went away after it was chosen.
        const fs::path moved = dir_.path() / "moved.wav";
        fs::copy_file(talk_, moved);
        QVERIFY(window->open_recording(moved));
        fs::remove(moved);
        ts::click(window->import_page()->btn_start());
        QCOMPARE(boxes.texts.size(), 4);
        QVERIFY(boxes.texts[3].contains(QStringLiteral("moved.wav")));
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription));

        // Refused by ffmpeg, in plain words.
        const fs::path fake = dir_.path() / "fake.mp4";
        std::ofstream(fake) << "this is not a video";
        const fs::path silent = ts::make_video(dir_.path() / "silent.mp4", 1.0, false);
        struct Case {
            fs::path file;
            QString says;
        };
        for (const Case& bad :
             {Case{fake, QStringLiteral("could not be read as audio or video")},
              Case{silent,
                   QStringLiteral("has no audio track, so there is nothing to transcribe")}}) {
            QVERIFY(window->open_recording(bad.file));
            const qsizetype before = boxes.texts.size();
            ts::click(window->import_page()->btn_start());
            QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), before + 1, kRunLimitMs);
            const QString shown = boxes.texts.last();
            QVERIFY2(shown.startsWith(QStringLiteral("Something went wrong:\n\n")),
                     qPrintable(shown));
            QVERIFY2(shown.contains(bad.says), qPrintable(shown));
            QVERIFY(!shown.contains(QStringLiteral("Output file #0")));
            QVERIFY(ts::status_line(*window)->text().contains(bad.says));
            QCOMPARE(window->session().transcript()->segments.front().text,
                     std::string("Kept from before."));
            QCOMPARE(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText(),
                     QString::fromStdString(earlier.timestamped_text()));
        }

        // No input at all.
        ts::click(window->import_page()->btn_clear_file());
        QCOMPARE(ts::status_line(*window)->text(), QStringLiteral("Selected file cleared."));
        ts::click(window->import_page()->btn_start());
        QCOMPARE(boxes.texts.last(), QStringLiteral("No file selected"));
    }

    // A quality whose model is missing offers the download and starts nothing; the model row
    // says what is installed and offers "Install" only for a missing model.
    void missingModelOffersTheDownload() {
        auto window = make_window();
        QVERIFY(window->open_recording(talk_));
        QPushButton* install = window->import_page()->btn_install_quality_model();
        const QLabel* model_row = ts::named<QLabel>(*window, "lbl_quality_model");
        QVERIFY(install->isHidden());
        QVERIFY(model_row->text().startsWith(QStringLiteral("small (~")));
        QVERIFY(model_row->text().endsWith(QStringLiteral(" \u2014 Installed")));
        QVERIFY(ts::choose(ts::named<QComboBox>(*window, "cb_quality"),
                           QStringLiteral("High Quality")));
        QVERIFY(!install->isHidden());
        QVERIFY(model_row->text().endsWith(QStringLiteral(" \u2014 Not installed")));

        ts::BoxRecorder boxes;
        boxes.button_text = QStringLiteral("Cancel");
        boxes.watch(this);
        ts::click(window->import_page()->btn_start());
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Transcription model missing")});
        QVERIFY(boxes.texts[0].startsWith(
            QStringLiteral("Quality 'High Quality' needs model 'large-v3' (")));
        QVERIFY(boxes.texts[0].contains(QStringLiteral("Install it now?")));
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription));
        QVERIFY(window->import_page()->btn_start()->isEnabled());
    }

private:
    QTemporaryDir user_data_;
    ts::TempDir dir_;
    fs::path talk_;
};

QTEST_MAIN(TranscriptionFlowTest)
#include "transcription_flow_test.moc"
