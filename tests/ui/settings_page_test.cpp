// The settings page and the how-to page on the offscreen platform: the default quality, the
// storage actions with their questions and counts (against the real user-data folder of the
// test), the models folder choice, the About card and the hidden legal and update buttons.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/content/projects.h"
#include "core/speech/voice_library.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"
#include "test_support/whisper_model_files.h"
#include "ui/dialogs/legal_dialogs.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/howto_page.h"
#include "ui/pages/import_page.h"
#include "ui/pages/settings_page.h"
#include "ui/panels/voice_library_card.h"
#include "ui/panels/whisper_installer.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::ui::MainWindow;
using clipwise::ui::SettingsPage;

namespace {

// The window gets a function that answers "ready" to every string. It is held by a unique_ptr so
// that cleanup() decides when it is destroyed.
std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

// Creates the parent folders first, because an ofstream makes the file but no missing directories.
// The stream is a temporary, so the file is closed and complete when the statement ends.
void write(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Counts direct children only: a subfolder is one entry, whatever it holds. The iterator throws if
// the folder does not exist, so a result of 0 also shows that the folder itself is still there.
std::size_t entries_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

}  // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        user_data_ = std::make_unique<ts::ScopedUserData>();
        QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object()));
        window_ = make_window();
        window_->show();
        page_ = window_->settings_page();
        QVERIFY(ts::go_to_page(*window_, MainWindow::PageSettings));
    }
    void cleanup() {
        window_.reset();
        user_data_.reset();
    }

    void pageHoldsItsCardsAndHidesWhatIsNotThere() {
        QCOMPARE(ts::named<QComboBox>(*page_, "cb_def_quality")->currentText(), u"Balanced"_qs);
        QCOMPARE(page_->btn_reset_data()->objectName(), u"dangerSecondary"_qs);
        QCOMPARE(page_->btn_website()->objectName(), u"secondary"_qs);
        QVERIFY(page_->lbl_model_cache()->text().startsWith(u"Models folder: "_qs));
        QVERIFY(page_->whisper_models_slot != nullptr && page_->local_ai_models_slot != nullptr);
        // The legal notice and the update check open their dialogs over the window.
        QVERIFY(!page_->btn_legal()->isHidden());
        QVERIFY(!page_->btn_check_updates()->isHidden());
        // Which dialog a click opens (closed again at once).
        const auto opened_by = [](QPushButton* button) {
            QString opened;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (dialog == nullptr) {
                    return;
                }
                if (dynamic_cast<clipwise::ui::dialogs::LegalPrivacyDialog*>(dialog) != nullptr) {
                    opened = u"legal"_qs;
                } else if (dynamic_cast<clipwise::ui::dialogs::CheckForUpdatesDialog*>(dialog) !=
                           nullptr) {
                    opened = u"updates"_qs;
                }
                dialog->reject();
            });
            poll.start(10);
            button->click();
            return opened;
        };
        QCOMPARE(opened_by(page_->btn_legal()), u"legal"_qs);
        QCOMPARE(opened_by(page_->btn_check_updates()), u"updates"_qs);
        // A "&" in a button's text is shown, not taken as a keyboard shortcut.
        QCOMPARE(page_->btn_clear_caches()->text(), u"Clear update && config caches"_qs);
        QCOMPARE(window_->settings_page()->btn_check_updates(), page_->btn_check_updates());
        // The advanced card follows Pro mode.
        QVERIFY(page_->advanced_card()->isHidden());
        ts::pro_switch(*window_)->setChecked(true);
        QVERIFY(!page_->advanced_card()->isHidden());
        const QStringList lines = page_->lbl_pro_paths()->text().split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], u"Temp folder: "_qs + clipwise::platform::to_qstring(
                                                     clipwise::paths::user_data_dir() / "temp"));
        QVERIFY(lines[2].startsWith(u"FFmpeg: "_qs));
        QCOMPARE(ts::named<QLabel>(*page_, "lbl_inst_ver")->text(), u"Installed version: 0.9.0"_qs);
        QCOMPARE(ts::named<QLabel>(*page_, "lbl_latest_ver")->text(), u"Latest version: 0.9.0"_qs);
        window_->session().remote_configuration()["latest_version"] = "1.2.0";
        page_->_update_about_ui();
        QCOMPARE(ts::named<QLabel>(*page_, "lbl_latest_ver")->text(), u"Latest version: 1.2.0"_qs);

        auto* howto = window_->howto_page();
        QCOMPARE(howto->lbl_howto_title()->text(), u"How to use Clipwise"_qs);
        const auto* steps = ts::named<QLabel>(*howto, "lbl_howto_steps");
        QCOMPARE(steps->text().count(u"<li>"_qs), 12);
        QCOMPARE(steps->textFormat(), Qt::RichText);
    }

    // The voice library card lists each saved name once (again whenever the page is shown),
    // renames every voice of a name, deletes after a question, and names a file that is not a
    // library without touching it.
    void voiceLibraryCardListsRenamesAndDeletes() {
        namespace speech = clipwise::speech;
        const auto library = speech::voice_library_path();
        speech::remember_voice(library, {"Diane", "m1", {0.6F, 0.8F}, ""});
        speech::remember_voice(library, {"Diane", "m2", {1.0F, 0.0F}, ""});
        speech::remember_voice(library, {"Sheila", "m1", {0.8F, 0.6F}, ""});
        clipwise::ui::VoiceLibraryCard* card = page_->voices();
        QVERIFY(ts::go_to_page(*window_,
                               clipwise::ui::MainWindow::PageSettings));  // lists the voices again
        QCOMPARE(card->list_voices()->count(), 2);
        QCOMPARE(card->list_voices()->item(0)->text(), u"Diane"_qs);
        QVERIFY(!card->btn_rename_voice()->isEnabled());

        card->list_voices()->setCurrentRow(0);
        QVERIFY(card->btn_rename_voice()->isEnabled());
        card->ask_name = [](const QString&, const QString& initial) {
            return initial == u"Diane"_qs ? u"  Diana "_qs : QString();
        };
        QTest::mouseClick(card->btn_rename_voice(), Qt::LeftButton);
        QCOMPARE(card->list_voices()->currentItem()->text(), u"Diana"_qs);
        auto voices = speech::load_voice_library(library);
        QCOMPARE(std::count_if(voices.begin(), voices.end(),
                               [](const auto& voice) { return voice.name == "Diana"; }),
                 2L);

        QString asked;
        card->confirm = [&asked](const QString& question) {
            asked = question;
            return false;
        };
        QTest::mouseClick(card->btn_delete_voice(), Qt::LeftButton);
        QVERIFY(asked.contains(u"Diana"_qs));
        QCOMPARE(speech::load_voice_library(library).size(), std::size_t{3});
        card->confirm = [](const QString&) { return true; };
        QTest::mouseClick(card->btn_delete_voice(), Qt::LeftButton);
        voices = speech::load_voice_library(library);
        QCOMPARE(voices.size(), std::size_t{1});
        QCOMPARE(card->list_voices()->count(), 1);
        QCOMPARE(card->list_voices()->item(0)->text(), u"Sheila"_qs);

        write(library, "[1]");
        card->_reload_voices();
        QCOMPARE(card->list_voices()->count(), 0);
        QVERIFY(card->lbl_voices_note()->text().contains(u"is not a Clipwise voice library"_qs));
        QVERIFY(!card->btn_delete_voice()->isEnabled());
        std::ifstream in(library);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("[1]"));
    }

    // The default quality is saved and becomes the start page's quality at once.
    void defaultQualityFollowsToTheStartPage() {
        ts::named<QComboBox>(*page_, "cb_def_quality")->setCurrentText(u"High Quality"_qs);
        QCOMPARE(ts::named<QComboBox>(*window_, "cb_quality")->currentText(), u"High Quality"_qs);
        QCOMPARE(clipwise::settings::get_setting("quality").get<std::string>(),
                 std::string("High Quality"));
    }

    // Each deleting action asks with No as the default; a declined question changes nothing,
    // an accepted one reports what it removed.
    void clearingAsksThenReportsTheCount() {
        const fs::path data = clipwise::paths::user_data_dir();
        write(data / "temp" / "a.wav");
        write(data / "temp" / "b.mp4.part");
        write(data / "temp" / "extract" / "c.wav");
        write(data / "remote_config_cache.json", "{}");
        write(data / "app_state.json", "{}");

        ts::BoxRecorder declining;
        declining.watch(this);
        page_->_clear_temp();
        page_->_clear_network_caches();
        QCOMPARE(declining.titles,
                 (QStringList{u"Clear temp files"_qs, u"Clear update & config caches"_qs}));
        QCOMPARE(declining.texts.first(),
                 u"Delete all temporary downloads and extracted audio? Your original media and "
                 "exports will not be deleted."_qs);
        QCOMPARE(entries_in(data / "temp"), std::size_t{3});
        QVERIFY(fs::exists(data / "app_state.json"));
        declining.poll.stop();

        ts::BoxRecorder accepting;
        accepting.button_text = u"&Yes"_qs;
        accepting.watch(this);
        page_->_clear_temp();
        QCOMPARE(ts::status_line(*window_)->text(), u"Clear temp files: 3"_qs);
        QCOMPARE(entries_in(data / "temp"), std::size_t{0});
        page_->_clear_temp();
        QCOMPARE(ts::status_line(*window_)->text(), u"Clear temp files: 0"_qs);
        page_->_clear_network_caches();
        QCOMPARE(ts::status_line(*window_)->text(), u"Caches cleared: 2"_qs);
        QVERIFY(!fs::exists(data / "remote_config_cache.json"));
        QVERIFY(fs::exists(data / "settings.json"));
    }

    // Clearing the logs reports the removed files; logging goes on into a fresh file.
    void clearingLogsStartsAFreshFile() {
        const fs::path log_file = clipwise::logging::configure_logging(false);
        clipwise::logging::get_logger("test").warning("before the clearing");
        QVERIFY(fs::exists(log_file));
        ts::BoxRecorder accepting;
        accepting.button_text = u"&Yes"_qs;
        accepting.watch(this);
        page_->_clear_logs();
        QCOMPARE(accepting.titles, QStringList{u"Clear diagnostic logs"_qs});
        QCOMPARE(ts::status_line(*window_)->text(), u"Diagnostic logs cleared: 1"_qs);
        clipwise::logging::get_logger("test").warning("after the clearing");
        std::ifstream in(log_file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        QVERIFY(text.find("after the clearing") != std::string::npos);
        QVERIFY(text.find("before the clearing") == std::string::npos);
        clipwise::logging::close_log_files();
    }

    // The export writes the archive where the user chose; a standard unzip tool reads it.
    void exportWritesAnArchiveUnzipReads() {
        clipwise::content::Project project;
        project.name = "Kept";
        clipwise::content::save_project(project);
        QString default_path;
        const fs::path chosen = user_data_->path().parent_path() /
                                (user_data_->path().filename().string() + "-export.zip");
        page_->ask_save_path = [&](const QString&, const QString& proposed, const QString& filter) {
            default_path = proposed;
            return filter == u"ZIP (*.zip)"_qs ? clipwise::platform::to_qstring(chosen) : QString();
        };
        page_->_export_local_data();
        QVERIFY(default_path.endsWith(u"/exports/Corvane_Clipwise_App_Data.zip"_qs));
        QCOMPARE(ts::status_line(*window_)->text(),
                 u"Saved to "_qs + clipwise::platform::to_qstring(chosen));
        if (ts::find_tool("unzip")) {
            const auto result = ts::run_tool("unzip", {"-t", chosen.string()});
            QVERIFY2(result.succeeded(), result.stdout_text.c_str());
            QVERIFY(result.stdout_text.find("projects/") != std::string::npos);
        }
        fs::remove(chosen);

        // An unwritable destination is reported and the status keeps its text.
        window_->_set_status(u"unchanged"_qs);
        write(user_data_->path() / "blocker");
        page_->ask_save_path = [&](const QString&, const QString&, const QString&) {
            return clipwise::platform::to_qstring(user_data_->path() / "blocker" / "a.zip");
        };
        ts::BoxRecorder warned;
        warned.watch(this);
        page_->_export_local_data();
        QCOMPARE(warned.titles, QStringList{u"Corvane Clipwise"_qs});
        QCOMPARE(ts::status_line(*window_)->text(), u"unchanged"_qs);
    }

    // A declined reset deletes nothing; an accepted one empties the data folder, shows the
    // count and closes the window, which then writes no recovery copy into the empty folder.
    void resetEmptiesTheDataFolderAndCloses() {
        const fs::path data = clipwise::paths::user_data_dir();
        clipwise::content::Project project;
        project.set_transcript(
            clipwise::Transcript{{}, {{0.0, 1.0, "Unsaved work.", std::nullopt}}});
        clipwise::content::save_project(project);
        write(data / "temp" / "a.wav");
        window_->session().set_transcript(project.get_transcript());
        window_->session().mark_dirty();

        ts::BoxRecorder declining;
        declining.watch(this);
        page_->_reset_application_data();
        QCOMPARE(declining.titles, QStringList{u"Reset application data"_qs});
        QVERIFY(fs::exists(data / "projects"));
        QVERIFY(window_->isVisible());
        declining.poll.stop();

        const std::size_t before = entries_in(data);
        ts::BoxRecorder accepting;
        accepting.button_text = u"&Yes"_qs;
        accepting.watch(this);
        page_->_reset_application_data();
        QCOMPARE(accepting.titles.size(), 2);
        QCOMPARE(
            accepting.texts[1],
            QStringLiteral("Application data reset (%1 items). Clipwise will close.").arg(before));
        QTRY_VERIFY(!window_->isVisible());
        QCOMPARE(entries_in(data), std::size_t{0});
    }

    // A new models folder is saved, used for every later lookup and shown; the start page's
    // model row follows it. The Whisper download's confirmation offers the same choice.
    void modelsFolderChoiceMovesTheModels() {
        const std::string model = clipwise::speech::model_for_quality("Balanced");
        ts::write_whisper_model_files(clipwise::speech::whisper_model_dir(model));
        window_->session().notify_models_changed();
        QVERIFY(ts::named<QLabel>(*window_, "lbl_quality_model")->text().endsWith(u"Installed"_qs));

        ts::TempDir elsewhere;
        QString start;
        page_->ask_folder = [&](const QString&, const QString& from) {
            start = from;
            return clipwise::platform::to_qstring(elsewhere.path());
        };
        // The download's confirmation offers the choice; its button runs the page's chooser.
        ts::BoxRecorder boxes;
        boxes.button_text = window_->translator().t(u"choose_models_folder"_qs);
        boxes.watch(this);
        window_->whisper_installer()->_install_whisper_model(model, false);
        QCOMPARE(boxes.titles, QStringList{window_->translator().t(u"wm_dialog_title"_qs)});
        QVERIFY(!window_->session().worker_slot(clipwise::ui::WorkerSlot::WhisperInstall));
        QCOMPARE(start,
                 clipwise::platform::to_qstring(clipwise::paths::user_data_dir() / "models"));
        const QString chosen = clipwise::platform::to_qstring(fs::canonical(elsewhere.path()));
        QCOMPARE(QString::fromStdString(
                     clipwise::settings::get_setting("models_folder").get<std::string>()),
                 chosen);
        QCOMPARE(clipwise::platform::to_qstring(clipwise::speech::models_dir(false)), chosen);
        QCOMPARE(page_->lbl_model_cache()->text(), u"Models folder: "_qs + chosen);
        QVERIFY(
            ts::named<QLabel>(*window_, "lbl_quality_model")->text().endsWith(u"Not installed"_qs));
        QCOMPARE(ts::status_line(*window_)->text(),
                 u"Models folder: "_qs + clipwise::platform::to_qstring(elsewhere.path()));

        // A cancelled dialog changes nothing.
        page_->ask_folder = [](const QString&, const QString&) { return QString(); };
        page_->_choose_models_folder();
        QCOMPARE(clipwise::platform::to_qstring(clipwise::speech::models_dir(false)), chosen);
    }

    // Every open action hands the desktop a local-file address of its folder.
    void openActionsOpenTheirFolders() {
        QList<QUrl> opened;
        page_->open_url = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        QTest::mouseClick(page_->btn_data_folder(), Qt::LeftButton);
        page_->_open_temp_folder();
        page_->_open_models_folder();
        QTest::mouseClick(page_->btn_website(), Qt::LeftButton);
        const fs::path data = clipwise::paths::user_data_dir();
        QCOMPARE(opened.size(), 4);
        QCOMPARE(opened[0], QUrl::fromLocalFile(clipwise::platform::to_qstring(data)));
        QCOMPARE(opened[1], QUrl::fromLocalFile(clipwise::platform::to_qstring(data / "temp")));
        QVERIFY(fs::is_directory(data / "temp"));
        QCOMPARE(opened[2], QUrl::fromLocalFile(clipwise::platform::to_qstring(data / "models")));
        QCOMPARE(opened[3].scheme(), u"https"_qs);
    }

private:
    // Declared before the window because members are destroyed in reverse order: the window goes
    // first here too, as in cleanup().
    std::unique_ptr<ts::ScopedUserData> user_data_;
    std::unique_ptr<MainWindow> window_;
    // Not owned; taken from the window in init() and valid only as long as that window lives.
    SettingsPage* page_ = nullptr;
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
