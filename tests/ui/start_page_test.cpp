// The start page's own choices and questions, driven as a user drives them: the Pro options that
// are saved the moment they change, the question a missing model asks with both of its ways
// on, the advanced diarization offer, the notice that advanced speaker labels are not
// installed, which never stops a transcription, and the online import with the real media
// downloader against a loopback web server (its result goes straight into a transcription;
// its failures show the translated headline and at most 300 characters of detail).

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "core/base/settings.h"
#include "core/speech/diarization_models.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/loopback_file_server.h"
#include "test_support/media_fixtures.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/panels/whisper_installer.h"
#include "ui/translations.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::ui::MainWindow;
using clipwise::ui::WorkerSlot;

namespace {

constexpr int kRunLimitMs = 240000;  // only catches a hang

clipwise::json::Json setting(const char* key) {
    return clipwise::settings::get_setting(key);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string video_page(const std::string& title, const std::string& video_url) {
    return "<html><head><meta property=\"og:title\" content=\"" + title +
           "\"><meta property=\"og:video\" content=\"" + video_url +
           "\"></head><body></body></html>";
}

}  // namespace

class StartPageTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        user_data_ = std::make_unique<ts::ScopedUserData>();
        window_ = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        page_ = window_->import_page();
    }

    void cleanup() {
        window_.reset();
        user_data_.reset();
    }

    // Max speakers is saved at every step, across its whole range and not beyond it; the
    // diarization fallback at every toggle.
    void proOptionsAreSavedAsTheyChange() {
        ts::click(ts::pro_switch(*window_));
        QVERIFY(!page_->advanced_card()->isHidden());
        auto* speakers = ts::named<QSpinBox>(*page_, "sp_maxspk");
        QVERIFY(ts::step_to(speakers, 1));
        QTest::keyClick(speakers, Qt::Key_Down);
        QCOMPARE(speakers->value(), 1);
        QCOMPARE(setting("max_speakers"), clipwise::json::Json(1));
        for (int value = 2; value <= 10; ++value) {
            QTest::keyClick(speakers, Qt::Key_Up);
            QCOMPARE(setting("max_speakers"), clipwise::json::Json(value));
        }
        QTest::keyClick(speakers, Qt::Key_Up);
        QCOMPARE(speakers->value(), 10);
        QCOMPARE(setting("max_speakers"), clipwise::json::Json(10));

        auto* fallback = ts::named<QCheckBox>(*page_, "chk_diar_fallback");
        QVERIFY(fallback->isChecked());
        ts::click(fallback);
        QCOMPARE(setting("advanced_diarization_fallback"), clipwise::json::Json(false));
        ts::click(fallback);
        QCOMPARE(setting("advanced_diarization_fallback"), clipwise::json::Json(true));
    }

    // A quality whose model is missing asks before anything starts: "Choose another quality"
    // opens the quality list, "Install now" leads to the download's own question.
    void missingModelQuestionLeadsBothWays() {
        const fs::path recording = dir_.path() / "talk.wav";
        std::ofstream(recording) << "not read before the model is there";
        QVERIFY(window_->open_recording(recording));
        auto* quality = ts::named<QComboBox>(*page_, "cb_quality");
        QVERIFY(ts::choose(quality, QStringLiteral("High Quality")));
        QVERIFY(!clipwise::speech::whisper_model_installed("large-v3"));

        {
            ts::BoxRecorder boxes;
            boxes.button_text = QStringLiteral("Choose another quality");
            boxes.watch(this);
            ts::click(page_->btn_start());
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Transcription model missing")});
        }
        QTRY_VERIFY(quality->view()->isVisible());
        quality->hidePopup();
        QVERIFY(!window_->session().worker_slot(WorkerSlot::Transcription));

        QStringList download_questions;
        window_->whisper_installer()->set_confirmation([&](const QString&, const QString& text) {
            download_questions << text;
            return false;
        });
        ts::BoxRecorder boxes;
        boxes.button_text = QStringLiteral("Install now");
        boxes.watch(this);
        ts::click(page_->btn_start());
        QCOMPARE(boxes.titles.size(), 1);
        QCOMPARE(download_questions.size(), 1);
        QVERIFY2(download_questions[0].startsWith(
                     QStringLiteral("Install transcription model 'large-v3' (")),
                 qPrintable(download_questions[0]));
        QVERIFY(!window_->session().worker_slot(WorkerSlot::Transcription));
        QVERIFY(!window_->session().worker_slot(WorkerSlot::WhisperInstall));
        QVERIFY(page_->btn_start()->isEnabled());
    }

    // The advanced diarization offer names its download; "No" starts nothing and leaves the
    // page as it was.
    void advancedDiarizationOfferNamesItsDownload() {
        QVERIFY(!clipwise::speech::advanced_diarization_available());
        ts::BoxRecorder boxes;
        boxes.watch(this);
        ts::click(page_->btn_setup_diarization());
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Advanced diarization")});
        QVERIFY2(boxes.texts[0].startsWith(QStringLiteral(
                     "Download and verify the advanced local diarization models (44.4 MB)?")),
                 qPrintable(boxes.texts[0]));
        QVERIFY(boxes.texts[0].contains(QStringLiteral("Destination: ")));
        QVERIFY(!window_->session().worker_slot(WorkerSlot::DiarizationSetup));
        QCOMPARE(page_->btn_setup_diarization()->text(),
                 QStringLiteral("Install advanced diarization"));
        QVERIFY(page_->btn_start()->isEnabled());
        QVERIFY(ts::named<QComboBox>(*page_, "cb_speaker_mode")->isEnabled());
    }

    // Advanced speaker labels that are not installed are announced, with what the fallback
    // choice will do, and the transcription starts anyway with the choices saved.
    void unavailableAdvancedLabelsNeverStopATranscription_data() {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("says");
        QTest::newRow("basic") << true << QStringLiteral("use Basic speaker detection");
        QTest::newRow("unlabelled") << false << QStringLiteral("without speaker labels");
    }

    void unavailableAdvancedLabelsNeverStopATranscription() {
        QFETCH(bool, fallback);
        QFETCH(QString, says);
        ts::place_whisper_model(CLIPWISE_TEST_WHISPER_MODEL_DIR, "Fast");
        const fs::path recording = dir_.path() / "long.wav";
        ts::write_long_silent_wav(recording);
        QVERIFY(window_->open_recording(recording));
        QVERIFY(ts::choose(ts::named<QComboBox>(*page_, "cb_quality"), QStringLiteral("Fast")));
        QVERIFY(ts::choose(ts::named<QComboBox>(*page_, "cb_speaker_mode"),
                           QStringLiteral("Advanced local diarization")));
        ts::click(ts::pro_switch(*window_));
        auto* fallback_box = ts::named<QCheckBox>(*page_, "chk_diar_fallback");
        if (fallback_box->isChecked() != fallback) {
            ts::click(fallback_box);
        }

        ts::BoxRecorder boxes;
        boxes.watch(this);
        ts::click(page_->btn_start());
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Advanced diarization")});
        QVERIFY2(boxes.texts[0].contains(says), qPrintable(boxes.texts[0]));
        QVERIFY(window_->session().worker_running(WorkerSlot::Transcription));
        QCOMPARE(setting("speaker_mode"), clipwise::json::Json("advanced"));
        QCOMPARE(setting("diarization"), clipwise::json::Json(true));
        QCOMPARE(setting("advanced_diarization_fallback"), clipwise::json::Json(fallback));

        ts::click(page_->btn_stop());
        QCOMPARE(ts::status_line(*window_)->text(), QStringLiteral("Stopping safely..."));
        QVERIFY(!page_->btn_stop()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(page_->btn_start()->isEnabled(), kRunLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->session().worker_running(WorkerSlot::Transcription),
                                 kRunLimitMs);
    }

    // An imported video's audio becomes the input, named by its title, and is transcribed at
    // once.
    void onlineImportLeadsIntoATranscription() {
        ts::place_whisper_model(CLIPWISE_TEST_WHISPER_MODEL_DIR, "Fast");
        QVERIFY(ts::choose(ts::named<QComboBox>(*page_, "cb_quality"), QStringLiteral("Fast")));
        ts::LoopbackFileServer server;
        const fs::path video = ts::make_video(dir_.path() / "talk.mp4", 2.0, true);
        server.serve("/media/talk.mp4", {.body = read_file(video), .content_type = "video/mp4"});
        server.serve("/watch/talk",
                     {.body = video_page("Rose pruning", server.url("/media/talk.mp4")),
                      .content_type = "text/html; charset=utf-8"});
        const QString address = QString::fromStdString(server.url("/watch/talk"));

        ts::type_over(ts::named<QLineEdit>(*page_, "in_youtube"), QStringLiteral("  ") + address);
        ts::click(page_->btn_youtube());
        QVERIFY(!page_->btn_start()->isEnabled());
        QVERIFY(page_->btn_stop()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(
            window_->session().worker_slot(WorkerSlot::Transcription) != nullptr, kRunLimitMs);
        QCOMPARE(ts::named<QLabel>(*page_, "lbl_file")->text(),
                 QStringLiteral("YouTube: Rose pruning"));
        const clipwise::ui::MediaInput& input = window_->session().media_input();
        QCOMPARE(input.source_type, QStringLiteral("youtube"));
        QCOMPARE(input.source, address);
        QCOMPARE(input.title, QStringLiteral("Rose pruning"));
        QVERIFY(input.path && fs::is_regular_file(*input.path));
        QTRY_VERIFY_WITH_TIMEOUT(page_->btn_start()->isEnabled(), kRunLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->session().worker_running(WorkerSlot::Transcription),
                                 kRunLimitMs);
    }

    // A failed import: the status line and the warning lead with the translated headline of
    // its kind; the downloader's own words follow in the warning, cut to 300 characters. A
    // missing page gives a short detail; a page without a video makes the downloader name the
    // address, which is long here.
    void onlineImportFailureShowsHeadlineAndDetail_data() {
        QTest::addColumn<bool>("page_exists");
        QTest::addColumn<int>("name_length");
        QTest::newRow("missing page, short detail") << false << 4;
        QTest::newRow("no video, detail over 300 characters") << true << 400;
    }

    void onlineImportFailureShowsHeadlineAndDetail() {
        QFETCH(bool, page_exists);
        QFETCH(int, name_length);
        ts::LoopbackFileServer server;
        const std::string path =
            "/watch/" + std::string(static_cast<std::size_t>(name_length), 'g');
        if (page_exists) {
            server.serve(path, {.body = "<html><body>No video here.</body></html>",
                                .content_type = "text/html"});
        }
        ts::type_over(ts::named<QLineEdit>(*page_, "in_youtube"),
                      QString::fromStdString(server.url(path)));
        ts::BoxRecorder boxes;
        boxes.watch(this);
        ts::click(page_->btn_youtube());
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kRunLimitMs);

        // The headline is the text of one of the import's error keys, not the raw message.
        const QString status = ts::status_line(*window_)->text();
        const QString said = QStringLiteral("Something went wrong: ");
        QVERIFY2(status.startsWith(said), qPrintable(status));
        const QString headline = status.mid(said.size());
        const QStringList& keys = clipwise::ui::StringTable::shipped().keys();
        QVERIFY2(std::any_of(keys.begin(), keys.end(),
                             [&](const QString& key) {
                                 return key.startsWith(QStringLiteral("yt_err_")) &&
                                        window_->translator().t(key) == headline;
                             }),
                 qPrintable(headline));
        const QString shown = boxes.texts.front();
        const QString lead = headline + QStringLiteral("\n\nDetails: ");
        QVERIFY2(shown.startsWith(lead), qPrintable(shown));
        const QString detail = shown.mid(lead.size());
        QVERIFY(!detail.isEmpty());
        QVERIFY2(detail.size() <= 300, qPrintable(detail));
        QCOMPARE(detail.size() == 300, page_exists);
        if (!page_exists) {
            QVERIFY2(detail.contains(QStringLiteral("404")), qPrintable(detail));
        }
        QVERIFY(page_->btn_start()->isEnabled());
        QVERIFY(!window_->session().worker_slot(WorkerSlot::Transcription));
    }

private:
    std::unique_ptr<ts::ScopedUserData> user_data_;
    ts::TempDir dir_;
    std::unique_ptr<MainWindow> window_;
    clipwise::ui::ImportPage* page_ = nullptr;
};

QTEST_MAIN(StartPageTest)
#include "start_page_test.moc"
