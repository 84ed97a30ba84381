// Models of one's own in the window: a CTranslate2 Whisper folder already on the disk, checked
// and remembered, transcribes in place of the quality's model (which need not be installed); a
// folder that is no model is refused with the reason and changes nothing. A GGUF file of one's
// own is checked, smoke-tested with the real runner, remembered and offered in the text model
// selector with its name, size and digest; removing it forgets it and leaves the file alone.

#include <filesystem>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/own_text_models.h"
#include "core/net/file_digest.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/runner_fixtures.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/own_text_model_row.h"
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

std::vector<clipwise::generation::OwnTextModel> stored_text_models() {
    return clipwise::generation::own_text_models(clipwise::settings::load_settings());
}

// Picks `file` with "Use a GGUF file…" and waits for the check; whether it was taken.
bool pick_gguf(clipwise::ui::OwnTextModelRow& row, const fs::path& file) {
    QSignalSpy ended(&row, &clipwise::ui::OwnTextModelRow::checkEnded);
    row.set_file_dialog([file] { return QString::fromStdString(file.string()); });
    ts::click(row.btn_use_own_gguf());
    if (!QTest::qWaitFor([&] { return !ended.isEmpty(); }, kRunLimitMs)) {
        qWarning("the check of a GGUF file did not end");
        return false;
    }
    return ended.front().front().toBool();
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
        QVERIFY(ts::choose(ts::named<QComboBox>(*window, "cb_quality"), u"High Quality"_qs));
        QVERIFY(!clipwise::speech::whisper_model_installed("large-v3"));
        OwnWhisperModelRow& row = *ts::named<OwnWhisperModelRow>(*window, "own_whisper_model_row");
        QVERIFY(row.btn_forget_own_whisper()->isHidden());
        const auto* line = ts::named<QLabel>(row, "lbl_own_whisper");

        // A folder that is no model: refused with the reason, nothing remembered.
        ts::TempDir broken;
        clipwise::write_file_atomic(broken.path() / "config.json", "{}");
        ts::BoxRecorder warnings;
        warnings.watch(this);
        QSignalSpy ended(&row, &OwnWhisperModelRow::checkEnded);
        row.set_folder_dialog([&] { return QString::fromStdString(broken.path().string()); });
        ts::click(row.btn_use_own_whisper());
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kRunLimitMs);
        QVERIFY(!ended.takeFirst().front().toBool());
        QCOMPARE(warnings.texts.size(), 1);
        QVERIFY2(warnings.texts[0].contains(u"model.bin is missing"_qs),
                 qPrintable(warnings.texts[0]));
        QCOMPARE(stored_folder(), std::string());

        // The real folder: checked on its own thread, remembered, named on the page.
        row.set_folder_dialog([&] { return QString::fromStdString(own.string()); });
        ts::click(row.btn_use_own_whisper());
        QVERIFY(row.checking());
        QVERIFY(!row.btn_use_own_whisper()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kRunLimitMs);
        QVERIFY(ended.takeFirst().front().toBool());
        QCOMPARE(stored_folder(), fs::absolute(own).string());
        QVERIFY(line->text().contains(u"tiny.en"_qs));
        QVERIFY(!row.btn_forget_own_whisper()->isHidden());

        // The transcription takes it, without asking for the quality's model.
        QVERIFY(window->open_recording(talk_));
        ts::click(window->import_page()->btn_start());
        const auto* transcriber = qobject_cast<clipwise::ui::workers::TranscriptionWorker*>(
            window->session().worker_slot(clipwise::ui::WorkerSlot::Transcription).get());
        QVERIFY(transcriber != nullptr);
        QCOMPARE(transcriber->options().model_dir, fs::absolute(own));
        QTRY_VERIFY_WITH_TIMEOUT(window->session().transcript() != nullptr, kRunLimitMs);
        QVERIFY(!window->session().transcript()->segments.empty());
        QCOMPARE(warnings.texts.size(), 1);

        // Forgetting it goes back to the quality's model; the folder stays.
        ts::click(row.btn_forget_own_whisper());
        QCOMPARE(stored_folder(), std::string());
        QVERIFY(row.btn_forget_own_whisper()->isHidden());
        QVERIFY(fs::exists(own / "model.bin"));
    }

    void aGgufFileOfOnesOwnIsTestedRememberedAndRemovable() {
        const std::string bytes = ts::read_bytes(CLIPWISE_TEST_TINY_GGUF);
        ts::TempDir own_folder;
        const fs::path own = own_folder.path() / "my-model.gguf";
        ts::write_bytes(own, bytes);
        auto window = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        clipwise::ui::LocalGenerationPanel& page = *window->prompt_page()->generation;
        auto* models = ts::named<QComboBox>(page, "cb_local_ai_model");
        auto* device = ts::named<QComboBox>(page, "cb_local_ai_device");
        device->setCurrentIndex(device->findData(u"cpu"_qs));
        auto& row = *ts::named<clipwise::ui::OwnTextModelRow>(page, "own_text_model_row");
        const int offered = models->count();
        QVERIFY(row.btn_remove_own_gguf()->isHidden());

        // Files that are no usable model: refused with the reason, nothing remembered.
        ts::BoxRecorder warnings;
        warnings.watch(this);
        const struct {
            const char* name;
            std::string content;
            const char* reason;
        } refused[] = {
            {"notes.gguf", std::string(2'000'000, 'x'), "GGUF"},
            {"cut.gguf", bytes.substr(0, 40), "GGUF"},
        };
        for (const auto& file : refused) {
            ts::write_bytes(own_folder.path() / file.name, file.content);
            QVERIFY(!pick_gguf(row, own_folder.path() / file.name));
            QTRY_COMPARE(warnings.texts.size(), static_cast<qsizetype>(&file - refused + 1));
            QVERIFY2(
                warnings.texts.back().startsWith(u"This file cannot be used as a text model: "_qs),
                qPrintable(warnings.texts.back()));
            QVERIFY2(warnings.texts.back().contains(QLatin1String(file.reason)),
                     qPrintable(warnings.texts.back()));
            QVERIFY(stored_text_models().empty());
            QCOMPARE(models->count(), offered);
        }

        // The real model: checked, smoke-tested by the runner, remembered and selected.
        QVERIFY(pick_gguf(row, own));
        const std::vector<clipwise::generation::OwnTextModel> stored = stored_text_models();
        QCOMPARE(stored.size(), std::size_t{1});
        const std::string digest = clipwise::net::sha256_hex(bytes);
        QCOMPARE(stored[0].sha256, digest);
        QCOMPARE(stored[0].size_bytes, static_cast<std::int64_t>(bytes.size()));
        QCOMPARE(models->count(), offered + 1);
        QCOMPARE(models->currentText(), u"my-model.gguf"_qs);
        const QString shown = ts::named<QLabel>(row, "lbl_own_gguf")->text();
        for (const QString& part :
             {u"my-model.gguf"_qs,
              QString::number(static_cast<double>(bytes.size()) / 1e6, 'f', 1) + u" MB"_qs,
              QString::fromStdString(digest)}) {
            QVERIFY2(shown.contains(part), qPrintable(part + u" in "_qs + shown));
        }
        QVERIFY2(page.lbl_local_ai_components()->text().startsWith(u"Local AI status: Ready"_qs),
                 qPrintable(page.lbl_local_ai_components()->text()));
        // Its receipt is kept in user data; the user's folder holds only what they put there.
        const fs::path receipt =
            clipwise::generation::model_receipt_path(stored[0].as_text_model());
        QVERIFY(fs::exists(receipt));
        QVERIFY(receipt.string().starts_with(user_data_.path().toStdString()));
        QVERIFY(!fs::exists(own_folder.path() / clipwise::generation::MODEL_RECEIPT_NAME));

        // A new window offers it again, selected.
        window.reset();
        window = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        clipwise::ui::LocalGenerationPanel& again = *window->prompt_page()->generation;
        models = ts::named<QComboBox>(again, "cb_local_ai_model");
        QCOMPARE(models->currentText(), u"my-model.gguf"_qs);
        auto& row_again = *ts::named<clipwise::ui::OwnTextModelRow>(again, "own_text_model_row");
        QVERIFY(ts::named<QLabel>(row_again, "lbl_own_gguf")
                    ->text()
                    .contains(QString::fromStdString(digest)));

        // Removing it forgets it and its receipt; the file stays.
        QVERIFY(!row_again.btn_remove_own_gguf()->isHidden());
        ts::click(row_again.btn_remove_own_gguf());
        QVERIFY(stored_text_models().empty());
        QCOMPARE(models->findText(u"my-model.gguf"_qs), -1);
        QVERIFY(!again.selected_own_model());
        QVERIFY(row_again.btn_remove_own_gguf()->isHidden());
        QVERIFY(!fs::exists(receipt));
        QCOMPARE(ts::read_bytes(own), bytes);
    }

private:
    QTemporaryDir user_data_;
    ts::TempDir dir_;
    fs::path talk_;
};

QTEST_MAIN(OwnModelsTest)
#include "own_models_test.moc"
