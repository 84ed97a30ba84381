// Models of one's own in the window: a CTranslate2 Whisper folder already on the disk, checked
// and remembered, transcribes in place of the quality's model (which need not be installed); a
// folder that is no model is refused with the reason and changes nothing.

#include <filesystem>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/panels/own_whisper_model_row.h"
#include "ui/workers/transcription_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::ui::MainWindow;
using clipwise::ui::OwnWhisperModelRow;

namespace {

constexpr int kRunLimitMs = 240000;  // only catches a hang

std::string stored_folder() {
    return clipwise::json::get_string(clipwise::settings::load_settings(),
                                      OwnWhisperModelRow::kSetting, "");
}

}  // namespace

class OwnModelsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        talk_ = ts::synthesize_speech(dir_.path(), "talk", ts::two_window_talk());
    }

    void aWhisperFolderOfOnesOwnTranscribes() {
        const fs::path own = CLIPWISE_TEST_WHISPER_MODEL_DIR;
        auto window = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        window->import_page()->cb_quality->setCurrentText(u"High Quality"_qs);
        QVERIFY(!clipwise::speech::whisper_model_installed("large-v3"));
        OwnWhisperModelRow& row = *window->import_page()->own_whisper;
        QVERIFY(row.btn_forget_own_whisper->isHidden());

        // A folder that is no model: refused with the reason, nothing remembered.
        ts::TempDir broken;
        clipwise::write_file_atomic(broken.path() / "config.json", "{}");
        ts::BoxRecorder warnings;
        warnings.watch(this);
        bool taken = true;
        bool ended = false;
        row.checked = [&](bool ok) {
            taken = ok;
            ended = true;
        };
        row.ask_folder = [&] { return QString::fromStdString(broken.path().string()); };
        row.btn_use_own_whisper->click();
        QTRY_VERIFY_WITH_TIMEOUT(ended, kRunLimitMs);
        QVERIFY(!taken);
        QCOMPARE(warnings.texts.size(), 1);
        QVERIFY2(warnings.texts[0].contains(u"model.bin is missing"_qs),
                 qPrintable(warnings.texts[0]));
        QCOMPARE(stored_folder(), std::string());

        // The real folder: checked on its own thread, remembered, named on the page.
        ended = false;
        row.ask_folder = [&] { return QString::fromStdString(own.string()); };
        row.btn_use_own_whisper->click();
        QVERIFY(row.checking());
        QVERIFY(!row.btn_use_own_whisper->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(ended, kRunLimitMs);
        QVERIFY(taken);
        QCOMPARE(stored_folder(), fs::absolute(own).string());
        QVERIFY(row.lbl_own_whisper->text().contains(u"tiny.en"_qs));
        QVERIFY(!row.btn_forget_own_whisper->isHidden());

        // The transcription takes it, without asking for the quality's model.
        QVERIFY(window->open_recording(talk_));
        window->_start_transcription();
        const auto* transcriber = qobject_cast<clipwise::ui::workers::TranscriptionWorker*>(
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription).get());
        QVERIFY(transcriber != nullptr);
        QCOMPARE(transcriber->options().model_dir, fs::absolute(own));
        QTRY_VERIFY_WITH_TIMEOUT(window->session().transcript() != nullptr, kRunLimitMs);
        QVERIFY(!window->session().transcript()->segments.empty());
        QCOMPARE(warnings.texts.size(), 1);

        // Forgetting it goes back to the quality's model; the folder stays.
        row.btn_forget_own_whisper->click();
        QCOMPARE(stored_folder(), std::string());
        QVERIFY(row.btn_forget_own_whisper->isHidden());
        QVERIFY(fs::exists(own / "model.bin"));
    }

private:
    QTemporaryDir user_data_;
    ts::TempDir dir_;
    fs::path talk_;
};

QTEST_MAIN(OwnModelsTest)
#include "own_models_test.moc"
