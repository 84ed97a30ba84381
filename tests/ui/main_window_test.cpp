// The main window shell on the offscreen platform: its layout, retranslation in every language,
// the engine chip's states, Pro mode, the first show, the close sequence with running workers,
// and the start-up steps that decide whether the window is shown.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/logging.h"
#include "core/base/settings.h"
#include "core/content/projects.h"
#include "core/net/remote_config.h"
#include "core/speech/transcription.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/loopback_file_server.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/settings_page.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/model_rows.h"
#include "ui/panels/readiness_panel.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_start.h"
#include "ui/workers/worker.h"
#include "ui/workers/youtube_worker.h"
#include "window_frame.h"

namespace ts = clipwise::test_support;
using clipwise::test_support::when_a_modal_box_opens;
using clipwise::ui::EngineHealthProbe;
using clipwise::ui::LANGUAGES;
using clipwise::ui::MainWindow;
using clipwise::ui::Translator;
using clipwise::ui::workers::ErrorAfterStop;
using clipwise::ui::workers::Worker;

namespace {

// A window that counts its close requests, records the first-launch acknowledgement (whose
// dialog belongs to the legal documents) and takes its start-up check from the test.
class ObservedWindow : public MainWindow {
public:
    using MainWindow::MainWindow;

    QStringList* calls = nullptr;
    int close_requests = 0;
    std::function<bool()> startup_check;

    bool startup_update_check() override {
        return startup_check ? startup_check() : MainWindow::startup_update_check();
    }
    void _maybe_acknowledge_eula() override {
        if (calls != nullptr) {
            *calls << QStringLiteral("acknowledge");
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        ++close_requests;
        MainWindow::closeEvent(event);
    }
};

// A worker whose core waits for the stop request and then keeps running for `linger`.
class StoppableWorker : public Worker {
    Q_OBJECT

public:
    explicit StoppableWorker(std::chrono::milliseconds linger = std::chrono::milliseconds(0))
        : Worker(ErrorAfterStop::Stopped), linger_(linger) {}

    std::atomic<bool> core_started{false};

signals:
    void finished_ok();
    void failed(const QString& message);
    void stopped();

protected:
    void call_core() override {
        const clipwise::CancelFn cancel = cancel_fn();
        core_started = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cancel() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(linger_);
    }
    void emit_finished() override { emit finished_ok(); }
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    const std::chrono::milliseconds linger_;
};

// Every text the shell shows through labels, buttons and check boxes, in widget order.
QStringList shell_texts(const MainWindow& window) {
    QStringList texts;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->pixmap().isNull()) {
                texts << label->text();
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            // As shown: "&&" draws one "&".
            texts << QString(button->text()).replace(u"&&"_qs, u"&"_qs);
        }
    }
    return texts;
}

// The keys whose English text is `text`.
QStringList keys_with_english_text(const QString& text) {
    const Translator english(QStringLiteral("en"));
    QStringList keys;
    for (const QString& key : clipwise::ui::StringTable::shipped().keys()) {
        if (english.t(key) == text) {
            keys << key;
        }
    }
    return keys;
}

// Whether every line of `english` is a key's text, ": " and a value, and the same line of
// `switched` starts with that key's text in the target language and ": ".
bool labelled_lines_translated(const QString& english, const QString& switched,
                               const Translator& target) {
    const QStringList english_lines = english.split(u'\n');
    const QStringList switched_lines = switched.split(u'\n');
    if (english_lines.size() != switched_lines.size()) {
        return false;
    }
    for (qsizetype line = 0; line < english_lines.size(); ++line) {
        const qsizetype colon = english_lines[line].indexOf(u": "_qs);
        if (colon <= 0) {
            return false;
        }
        bool translated = false;
        for (const QString& key : keys_with_english_text(english_lines[line].left(colon))) {
            translated = translated || switched_lines[line].startsWith(target.t(key) + u": "_qs);
        }
        if (!translated) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<clipwise::Transcript> transcript_with_one_segment() {
    auto transcript = std::make_unique<clipwise::Transcript>();
    transcript->segments.push_back({0.0, 1.5, "Hello there.", std::nullopt});
    return transcript;
}

// Captures log records of one logger while alive.
class LogCapture : public clipwise::logging::Handler {
public:
    LogCapture() : Handler(false) {}
    void publish(const clipwise::logging::Record& record) override { records.push_back(record); }
    std::vector<clipwise::logging::Record> records;
};

const QString kColouredError = QStringLiteral("\x1b[31mERROR: The model file is damaged.\x1b[0m ");

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

public slots:
    // Stands in for the desktop's browser while a test runs.
    void openUrl(const QUrl& url) { opened_ << url; }

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    // Every test starts from the default settings.
    void init() {
        QVERIFY(clipwise::settings::save_settings(default_settings()));
        clipwise::content::clear_autosave();
    }

    void builtAsLaidOut() {
        MainWindow window;
        // 1180 × 800 asked; the sidebar's content may need a few pixels more with some fonts.
        QCOMPARE(window.width(), 1180);
        QVERIFY(window.height() >= 800 && window.height() < 840);
        QVERIFY(!window.isVisible());

        auto* sidebar = window.findChild<QFrame*>(QStringLiteral("sidebar"));
        QVERIFY(sidebar != nullptr);
        QCOMPARE(sidebar->minimumWidth(), 238);
        QCOMPARE(sidebar->maximumWidth(), 238);
        QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("root"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvane Clipwise 0.9.0 Beta"));
        QCOMPARE(window.lbl_version()->text(), QStringLiteral("0.9.0 Beta"));
        QCOMPARE(window.lbl_version()->objectName(), QStringLiteral("legal"));
        QCOMPARE(window.session().remote_configuration(), clipwise::net::DEFAULT_CONFIG());
        QVERIFY(!window.styleSheet().isEmpty());

        QCOMPARE(ts::named<QButtonGroup>(window, "nav_group")->buttons().size(), 7);
        for (int index = 0; index < 7; ++index) {
            QPushButton* button = ts::nav_button(window, index);
            QCOMPARE(button->objectName(), index == 0 ? u"navStart"_qs : u"navBtn"_qs);
            QCOMPARE(button->isChecked(), index == 0);
        }

        // Language buttons in table order on a grid of two columns.
        QCOMPARE(window.findChildren<QPushButton*>(u"langBtn"_qs).size(),
                 static_cast<qsizetype>(LANGUAGES.size()));
        for (std::size_t position = 0; position < LANGUAGES.size(); ++position) {
            QAbstractButton* button =
                ts::language_button(window, QLatin1String(LANGUAGES[position].code));
            QCOMPARE(button->text(), clipwise::ui::language_label(LANGUAGES[position]));
            QCOMPARE(button->isChecked(), position == 0);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The navigation buttons stand in page order, top to bottom.
        for (int index = 1; index < 7; ++index) {
            QVERIFY(ts::nav_button(window, index)->y() > ts::nav_button(window, index - 1)->y());
        }
        // Two columns: EN DE on the first row, CN RU below them.
        const auto at = [&window](const char* code) {
            return ts::language_button(window, QLatin1String(code))->pos();
        };
        QCOMPARE(at("de").y(), at("en").y());
        QVERIFY(at("de").x() > at("en").x());
        QVERIFY(at("zh").y() > at("en").y());
        QCOMPARE(at("zh").x(), at("en").x());
        QCOMPARE(at("ru").y(), at("zh").y());
        QCOMPARE(at("ru").x(), at("de").x());

        // Pages 0, 1, 4 and 5 scroll; 2, 3 and 6 are added as they are.
        QCOMPARE(ts::page_stack(window)->count(), 7);
        for (int index = 0; index < 7; ++index) {
            const bool scrolled = index == 0 || index == 1 || index == 4 || index == 5;
            QCOMPARE(qobject_cast<QScrollArea*>(ts::page_stack(window)->widget(index)) != nullptr,
                     scrolled);
        }

        QVERIFY(ts::progress_bar(window)->isHidden());
        QVERIFY(!ts::progress_bar(window)->isTextVisible());
        QVERIFY(window.btn_stop_download()->isHidden());
        QCOMPARE(window.btn_stop_download()->objectName(), QStringLiteral("dangerSecondary"));
        QCOMPARE(ts::status_line(window)->objectName(), QStringLiteral("logArea"));
        QCOMPARE(ts::status_line(window)->text(), QStringLiteral("Ready."));
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Start"));
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }
        window.close();
    }

    void navigationSelectsPageAndHeading() {
        MainWindow window;
        QTest::mouseClick(ts::nav_button(window, 3), Qt::LeftButton);
        QCOMPARE(ts::page_stack(window)->currentIndex(), 3);
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Export"));
        for (int index = 0; index < 7; ++index) {
            QCOMPARE(ts::nav_button(window, index)->isChecked(), index == 3);
        }
        window._select_page(6);
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Projects"));
        QVERIFY(ts::nav_button(window, 6)->isChecked());
        QVERIFY(!ts::nav_button(window, 3)->isChecked());

        // Outside the seven pages: a page the stack holds beyond them, then no page at all.
        QStackedWidget* stack = ts::page_stack(window);
        auto* beyond = new QWidget;
        stack->addWidget(beyond);
        stack->setCurrentWidget(beyond);
        QCOMPARE(stack->currentIndex(), 7);
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Clipwise"));
        QVERIFY(ts::go_to_page(window, 0));
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Start"));
        while (stack->count() > 0) {
            stack->removeWidget(stack->widget(0));
        }
        QCOMPARE(stack->currentIndex(), -1);
        QCOMPARE(ts::heading(window)->text(), QStringLiteral("Clipwise"));
    }

    void languageSwitchRetranslatesEveryText_data() {
        QTest::addColumn<QString>("code");
        for (const auto& language : LANGUAGES) {
            QTest::newRow(language.code) << QString::fromLatin1(language.code);
        }
    }

    // Every text of the shell that came from the table in English is replaced by the same key's
    // text in the new language; texts that come from no key stay as they were. The result equals
    // a window built in that language from the start, and the choice is saved.
    void languageSwitchRetranslatesEveryText() {
        QFETCH(QString, code);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(ts::go_to_page(window, 2));
        window._set_status(QStringLiteral("something else"));
        const QStringList english = shell_texts(window);
        // Texts put together from several keys and values (model rows, status lines, card
        // titles with their model); the window built in the new language below shows them
        // as the switched window does.
        QStringList composed;
        const auto& rows = *ts::named<clipwise::ui::ModelRows>(window, "model_rows");
        for (const auto& row : rows._wm_rows()) {
            composed << row.label->text();
        }
        for (const auto& row : rows._lam_rows()) {
            composed << row.label->text();
        }
        const auto* prompt = window.prompt_page()->generation;
        for (const QLabel* label :
             {window.readiness_panel()->lbl_rp_runtime_status(),
              window.readiness_panel()->lbl_rp_folder(), prompt->lbl_local_ai_title(),
              prompt->lbl_local_ai_sub(), prompt->lbl_local_ai_components()}) {
            composed << label->text();
        }

        QTest::mouseClick(ts::language_button(window, code), Qt::LeftButton);
        QCOMPARE(window.translator().lang(), code);
        const QStringList switched = shell_texts(window);
        QCOMPARE(switched.size(), english.size());

        const Translator target(code);
        QStringList untranslated{clipwise::ui::language_label(LANGUAGES[0]),
                                 clipwise::ui::language_label(LANGUAGES[1]),
                                 clipwise::ui::language_label(LANGUAGES[2]),
                                 clipwise::ui::language_label(LANGUAGES[3]),
                                 QStringLiteral("\u25CF"),
                                 QStringLiteral("0.9.0 Beta"),
                                 QStringLiteral("00:00:00 / 00:00:00"),
                                 QString()};
        // The platform check boxes carry the platform names, which are never translated.
        for (std::string_view platform : clipwise::content::PLATFORMS) {
            untranslated << QString::fromUtf8(platform.data(),
                                              static_cast<qsizetype>(platform.size()));
        }
        for (int index = 0; index < english.size(); ++index) {
            const QStringList keys = keys_with_english_text(english[index]);
            if (composed.contains(english[index])) {
                continue;
            }
            if (english[index] == u"something else"_qs) {
                QCOMPARE(switched[index], target.t(QStringLiteral("status_ready")));
                continue;
            }
            // Labelled values ("Models folder: /path", one per line): each label translated.
            if (keys.isEmpty() &&
                labelled_lines_translated(english[index], switched[index], target)) {
                continue;
            }
            // The quality's model row: the model (untranslated) and its translated state.
            const qsizetype dash = english[index].indexOf(u" \u2014 "_qs);
            if (keys.isEmpty() && dash > 0) {
                const QString state = english[index].mid(dash + 3);
                bool state_matches = false;
                for (const QString& key : keys_with_english_text(state)) {
                    state_matches =
                        state_matches ||
                        switched[index] == english[index].left(dash + 3) + target.t(key);
                }
                QVERIFY2(state_matches, qPrintable(english[index] + u" -> "_qs + switched[index]));
                continue;
            }
            if (keys.isEmpty()) {
                QVERIFY2(untranslated.contains(english[index]), qPrintable(english[index]));
                QCOMPARE(switched[index], english[index]);
                continue;
            }
            bool matches = false;
            for (const QString& key : keys) {
                matches = matches || switched[index] == target.t(key);
            }
            QVERIFY2(matches, qPrintable(english[index] + u" -> "_qs + switched[index]));
        }
        QCOMPARE(ts::heading(window)->text(), target.t(QStringLiteral("tab_transcript")));
        QCOMPARE(ts::page_stack(window)->currentIndex(), 2);

        for (const auto& language : LANGUAGES) {
            const QString other = QLatin1String(language.code);
            QCOMPARE(ts::language_button(window, other)->isChecked(), other == code);
        }
        QCOMPARE(
            QString::fromStdString(clipwise::settings::get_setting("language").get<std::string>()),
            code);

        // A window built in that language shows the same texts.
        MainWindow fresh;
        QCOMPARE(fresh.translator().lang(), code);
        QVERIFY(ts::go_to_page(fresh, 2));
        QCOMPARE(shell_texts(fresh), switched);
        window.close();
    }

    void engineChipShowsEachHealthState_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("key");
        QTest::newRow("ready") << u"ready"_qs << false << u"Ready"_qs << u"engine_ready"_qs;
        QTest::newRow("partial") << u"partial"_qs << false << u"Model needed"_qs
                                 << u"engine_partial"_qs;
        QTest::newRow("setup") << u"setup"_qs << false << u"Setup required"_qs
                               << u"engine_setup"_qs;
        QTest::newRow("unknown state")
            << u"degraded"_qs << false << u"Setup required"_qs << u"engine_setup"_qs;
        QTest::newRow("probe raises")
            << u"ready"_qs << true << u"Setup required"_qs << u"engine_setup"_qs;
    }

    void engineChipShowsEachHealthState() {
        QFETCH(QString, answer);
        QFETCH(bool, raises);
        QFETCH(QString, english);
        QFETCH(QString, key);
        QVERIFY(clipwise::settings::set_setting("quality", "High Quality"));

        QStringList asked;
        auto probe = [&](const std::string& quality) -> std::string {
            asked << QString::fromStdString(quality);
            if (raises) {
                throw std::runtime_error("engine library missing");
            }
            return answer.toStdString();
        };
        MainWindow window{EngineHealthProbe(probe)};
        QCOMPARE(ts::engine_state(window)->text(), english);
        QCOMPARE(asked.value(0), QStringLiteral("High Quality"));

        // Retranslation asks again and shows the state in the new language.
        const qsizetype asked_before = asked.size();
        QVERIFY(ts::switch_language(window, QStringLiteral("zh")));
        QCOMPARE(ts::engine_state(window)->text(), Translator(u"zh"_qs).t(key));
        QVERIFY(asked.size() > asked_before);
    }

    // Without an injected probe the chip asks this computer: ffmpeg and the Whisper engine are
    // here, so it says "Model needed" until the model of the chosen quality is in its folder.
    void engineChipAsksThisComputerByDefault() {
        QVERIFY(clipwise::settings::set_setting("quality", "Fast"));
        const std::string model = clipwise::speech::model_for_quality("Fast");
        const auto folder = clipwise::speech::whisper_model_dir(model);
        std::filesystem::remove_all(folder);
        MainWindow window;
        QCOMPARE(ts::engine_state(window)->text(), QStringLiteral("Model needed"));

        // An installed model tells the window, and the chip follows without anything else.
        clipwise::test_support::write_whisper_model_files(folder);
        window.session().notify_models_changed();
        QCOMPARE(ts::engine_state(window)->text(), QStringLiteral("Ready"));
        std::filesystem::remove_all(folder);
    }

    void engineChipFollowsTheProbe() {
        std::string state = "partial";
        MainWindow window{EngineHealthProbe([&state](const std::string&) { return state; })};
        QCOMPARE(ts::engine_state(window)->text(), QStringLiteral("Model needed"));
        // A change of the models is what makes the chip ask again.
        state = "ready";
        window.session().notify_models_changed();
        QCOMPARE(ts::engine_state(window)->text(), QStringLiteral("Ready"));
    }

    void proModeShowsItsWidgetsAndIsSaved() {
        MainWindow window;
        QVERIFY(!ts::pro_switch(window)->isChecked());
        // The three Pro cards: transcription extras, extra instructions, advanced settings.
        const std::vector<QWidget*>& cards = window._pro_widgets();
        QCOMPARE(cards.size(), std::size_t{3});
        const auto all_hidden = [&] {
            return std::all_of(cards.begin(), cards.end(),
                               [](QWidget* w) { return w->isHidden(); });
        };
        const auto none_hidden = [&] {
            return std::none_of(cards.begin(), cards.end(),
                                [](QWidget* w) { return w->isHidden(); });
        };
        QVERIFY(all_hidden());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(ts::pro_switch(window), Qt::LeftButton);
        QVERIFY(none_hidden());
        QCOMPARE(ts::status_line(window)->text(),
                 QStringLiteral("Pro Mode is ON \u2014 advanced options are shown."));
        QCOMPARE(clipwise::settings::get_setting("pro_mode"), clipwise::json::Json(true));

        QTest::mouseClick(ts::pro_switch(window), Qt::LeftButton);
        QVERIFY(all_hidden());
        QCOMPARE(ts::status_line(window)->text(),
                 QStringLiteral("Enable Pro Mode (sidebar) for advanced options."));
        QCOMPARE(clipwise::settings::get_setting("pro_mode"), clipwise::json::Json(false));
        window.close();
    }

    void savedChoicesShapeTheNewWindow() {
        auto saved = default_settings();
        saved["language"] = "ru";
        saved["pro_mode"] = true;
        saved["batch_size"] = 4;
        QVERIFY(clipwise::settings::save_settings(saved));
        {
            MainWindow window;
            QCOMPARE(window.translator().lang(), QStringLiteral("ru"));
            QVERIFY(ts::language_button(window, u"ru"_qs)->isChecked());
            QVERIFY(!ts::language_button(window, u"en"_qs)->isChecked());
            QVERIFY(ts::pro_switch(window)->isChecked());
            QCOMPARE(ts::heading(window)->text(), QStringLiteral("Старт"));
            QCOMPARE(ts::status_line(window)->text(), QStringLiteral("Готово."));
            QCOMPARE(ts::named<QSpinBox>(window, "sp_batch")->value(), 4);
            QCOMPARE(ts::named<QLabel>(window, "lbl_batch")->text(),
                     QStringLiteral("Размер пакета"));
        }

        // A hand-edited value the spin box cannot show is brought into its range.
        const std::pair<clipwise::json::Json, int> batch_cases[] = {
            {0, 0}, {-3, 0}, {500, 32}, {"eight", 0}, {2.5, 0}};
        for (const auto& [stored, shown] : batch_cases) {
            saved["batch_size"] = stored;
            QVERIFY(clipwise::settings::save_settings(saved));
            MainWindow window;
            QCOMPARE(ts::named<QSpinBox>(window, "sp_batch")->value(), shown);
        }
    }

    // The transcription languages show in the window's language while the list, the setting
    // and the engine's options keep the names the speech engine knows; a language switch keeps
    // the choice.
    void transcriptionLanguageShownTranslatedKeptAsStored() {
        auto saved = default_settings();
        saved["language"] = "de";
        saved["transcription_language"] = "Japanese";
        QVERIFY(clipwise::settings::save_settings(saved));
        MainWindow window;
        auto* box = window.findChild<QComboBox*>(QStringLiteral("cb_language"));
        QVERIFY(box != nullptr);
        const auto& languages = clipwise::speech::transcription_languages();
        QCOMPARE(box->count(), static_cast<int>(languages.size()));
        QCOMPARE(box->currentData().toString(), u"Japanese"_qs);
        QCOMPARE(box->currentText(), u"Japanisch"_qs);

        for (const char* code : {"zh", "ru", "en", "de"}) {
            QTest::mouseClick(ts::language_button(window, QLatin1String(code)), Qt::LeftButton);
            const Translator shown{QLatin1String(code)};
            for (int k = 0; k < box->count(); ++k) {
                const QString stored = QString::fromStdString(languages[k].name);
                const QString key = clipwise::ui::value_key("language_name_", stored);
                QVERIFY2(shown.has(key), qPrintable(key));
                QCOMPARE(box->itemData(k).toString(), stored);
                QCOMPARE(box->itemText(k), shown.t(key));
            }
            QCOMPARE(box->currentData().toString(), u"Japanese"_qs);
            QCOMPARE(clipwise::settings::get_setting("transcription_language"),
                     clipwise::json::Json("Japanese"));
        }
        QCOMPARE(box->itemText(0), u"Automatisch erkennen"_qs);
        QCOMPARE(clipwise::settings::get_setting("transcription_language"),
                 clipwise::json::Json("Japanese"));

        // The finished transcription's language in the status line: a known name translated, a
        // code the engine detected outside the list as it came.
        for (const auto& [language, shown] :
             {std::pair{"German", u"Deutsch"_qs}, std::pair{"sv", u"sv"_qs}}) {
            clipwise::Transcript result;
            result.segments = {{0.0, 1.0, "Hallo.", std::nullopt}};
            result.meta.language = language;
            result.meta.model = "tiny";
            window.import_page()->_transcription_done(result);
            QCOMPARE(ts::status_line(window)->text().section(u" \u00B7 "_qs, -2, -2), shown);
        }

        // A stored name the list does not hold selects automatic detection.
        saved["transcription_language"] = "Klingon";
        QVERIFY(clipwise::settings::save_settings(saved));
        MainWindow other;
        auto* other_box = other.findChild<QComboBox*>(QStringLiteral("cb_language"));
        QCOMPARE(other_box->currentData().toString(), u"Auto Detect"_qs);
    }

    void supportOpensTheMakersWebSiteInTheBrowser() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.btn_support(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_.first().scheme(), QStringLiteral("https"));
        QVERIFY(!opened_.first().host().isEmpty());
        window.close();
    }

    void busyShowsAnEndlessBar() {
        MainWindow window;
        window._busy(true);
        QVERIFY(!ts::progress_bar(window)->isHidden());
        QCOMPARE(ts::progress_bar(window)->minimum(), 0);
        QCOMPARE(ts::progress_bar(window)->maximum(), 0);
        window._busy(false);
        QVERIFY(ts::progress_bar(window)->isHidden());
        QCOMPARE(ts::progress_bar(window)->maximum(), 1);
    }

    // The transcription's busy state also locks the import buttons and frees the stop button,
    // and the workflow buttons carry their own style.
    void busyLocksTheImportButtonsAndCriticalButtonsKeepTheirStyle() {
        using clipwise::ui::style::critical_button_style;
        using clipwise::ui::style::CriticalButton;
        MainWindow window;
        const std::pair<QPushButton*, CriticalButton> buttons[] = {
            {window.import_page()->btn_choose(), CriticalButton::Primary},
            {window.import_page()->btn_start(), CriticalButton::Primary},
            {window.settings_page()->btn_check_updates(), CriticalButton::Primary},
            {window.import_page()->btn_youtube(), CriticalButton::YouTube},
            {window.import_page()->btn_clear_file(), CriticalButton::ClearFile},
            {window.import_page()->btn_stop(), CriticalButton::Stop}};
        for (const auto& [button, kind] : buttons) {
            QCOMPARE(button->styleSheet(), critical_button_style(kind));
        }
        QVERIFY(window.import_page()->btn_youtube()->styleSheet() !=
                window.import_page()->btn_start()->styleSheet());

        window._busy(true);
        for (QPushButton* button :
             {window.import_page()->btn_start(), window.import_page()->btn_youtube(),
              window.import_page()->btn_choose(), window.import_page()->btn_clear_file()}) {
            QVERIFY(!button->isEnabled());
        }
        QVERIFY(window.import_page()->btn_stop()->isEnabled());
        QVERIFY(window.settings_page()->btn_check_updates()->isEnabled());
        window._busy(false);
        for (QPushButton* button :
             {window.import_page()->btn_start(), window.import_page()->btn_youtube(),
              window.import_page()->btn_choose(), window.import_page()->btn_clear_file()}) {
            QVERIFY(button->isEnabled());
        }
        QVERIFY(!window.import_page()->btn_stop()->isEnabled());
    }

    // A warning waits for OK, in a warning box titled with the product name, and shows the text
    // without terminal colour codes.
    void warnWaitsForOkAndShowsPlainText() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QAbstractButton*> buttons;
        bool answered = false;
        when_a_modal_box_opens(this, [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
            answered = true;
            box->button(QMessageBox::Ok)->click();
        });
        window._warn(kColouredError);
        QVERIFY(answered);
        QCOMPARE(title, QStringLiteral("Corvane Clipwise"));
        QCOMPARE(text, QStringLiteral("The model file is damaged."));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons.size(), 1);
        window.close();
    }

    // A notice returns at once; its box stays referenced (and alive) after it was closed, and
    // the next notice takes its place.
    void noticeDoesNotWaitAndStaysReferenced() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window._show_notice(QStringLiteral("Export"), kColouredError);
        QPointer<QMessageBox> first = window._notice_box();
        QVERIFY(first);
        QTRY_VERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("Export"));
        QCOMPARE(first->text(), QStringLiteral("The model file is damaged."));
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QCOMPARE(first->buttons().size(), 1);

        first->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!first->isVisible());
        QTest::qWait(20);
        QVERIFY(first);
        QCOMPARE(window._notice_box(), first.data());

        window._show_notice(QStringLiteral("Export"), QStringLiteral("Saved."));
        QVERIFY(window._notice_box() != first.data());
        QCOMPARE(window._notice_box()->text(), QStringLiteral("Saved."));
        QTRY_VERIFY(!first);
        window._notice_box()->button(QMessageBox::Ok)->click();
        window.close();
    }

    void firstShowOffersRecoveryThenAsksOnARealDisplay_data() {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("calls");
        const QStringList recovery_only{u"Restore unsaved work?"_qs};
        const QStringList both{u"Restore unsaved work?"_qs, u"acknowledge"_qs};
        QTest::newRow("offscreen") << QByteArray("offscreen") << recovery_only;
        QTest::newRow("OffScreen") << QByteArray("OffScreen") << recovery_only;
        QTest::newRow("MINIMAL") << QByteArray("MINIMAL") << recovery_only;
        QTest::newRow("xcb") << QByteArray("xcb") << both;
        QTest::newRow("unset") << QByteArray() << both;
    }

    // The platform name is read from the environment, as a user's launcher sets it. The work
    // in the recovery slot is offered once, during the first show, before anything else.
    void firstShowOffersRecoveryThenAsksOnARealDisplay() {
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, calls);
        clipwise::content::Project project;
        project.set_transcript(*transcript_with_one_segment());
        clipwise::content::autosave(project);
        const QByteArray previous = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty()) {
            qunsetenv("QT_QPA_PLATFORM");
        } else {
            qputenv("QT_QPA_PLATFORM", platform);
        }
        // Boxes and the acknowledgement in the order they come.
        clipwise::test_support::BoxRecorder recorder;
        recorder.button_text = u"&Yes"_qs;
        recorder.watch(this);
        QStringList& seen = recorder.titles;
        ObservedWindow window;
        window.calls = &seen;
        window.show();
        QVERIFY(window._shown());
        QCOMPARE(seen, QStringList{u"Restore unsaved work?"_qs});  // the acknowledgement is queued
        QCOMPARE(window.session().transcript()->segments.size(), std::size_t{1});
        // The restored work keeps its slot; a second show offers nothing again.
        QVERIFY(clipwise::content::has_recovery());
        QTest::qWait(50);
        window.hide();
        window.show();
        QTest::qWait(50);
        qputenv("QT_QPA_PLATFORM", previous);
        QCOMPARE(seen, calls);
        window.close();
    }

    void closeAutosavesOnlyShownUnsavedContent_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("autosaved");
        QTest::newRow("shown, unsaved, content") << true << true << true << true;
        QTest::newRow("never shown") << false << true << true << false;
        QTest::newRow("nothing unsaved") << true << false << true << false;
        QTest::newRow("no saveable content") << true << true << false << false;
    }

    void closeAutosavesOnlyShownUnsavedContent() {
        QFETCH(bool, shown);
        QFETCH(bool, dirty);
        QFETCH(bool, content);
        QFETCH(bool, autosaved);
        ObservedWindow window;
        if (shown) {
            window.show();
        }
        window.session().set_dirty(dirty);
        if (content) {
            window.session().set_transcript(*transcript_with_one_segment());
        } else {
            window.session().set_transcript(clipwise::Transcript{});
        }
        window.session().autosave_timer().start();
        QVERIFY(window.close());
        QVERIFY(!window.session().autosave_timer().isActive());
        QCOMPARE(clipwise::content::has_recovery(), autosaved);
        if (autosaved) {
            QCOMPARE(clipwise::content::recover()->get_transcript().segments.front().text,
                     std::string("Hello there."));
        }
    }

    void closeCancelsEveryKindOfWorker_data() {
        QTest::addColumn<int>("slot");
        const char* names[] = {"transcription",  "online import",     "generation",
                               "local AI setup", "diarization setup", "Whisper install"};
        for (int slot = 0; slot < 6; ++slot) {
            QTest::newRow(names[slot]) << slot;
        }
    }

    // A running worker of any kind is asked to stop; the window closes once it has ended.
    void closeCancelsEveryKindOfWorker() {
        QFETCH(int, slot);
        ObservedWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::unique_ptr<Worker>* kinds[] = {
            &window.session().worker_slot(clipwise::ui::WorkerSlot::Transcription),
            &window.session().worker_slot(clipwise::ui::WorkerSlot::OnlineImport),
            &window.session().worker_slot(clipwise::ui::WorkerSlot::Generation),
            &window.session().worker_slot(clipwise::ui::WorkerSlot::LocalAiSetup),
            &window.session().worker_slot(clipwise::ui::WorkerSlot::DiarizationSetup),
            &window.session().worker_slot(clipwise::ui::WorkerSlot::WhisperInstall)};
        auto* worker = new StoppableWorker;
        int stops = 0;
        connect(worker, &StoppableWorker::stopped, this, [&stops] { ++stops; });
        kinds[slot]->reset(worker);
        worker->start();
        QTRY_VERIFY(worker->core_started.load());

        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(worker->cancel_requested());
        QVERIFY(worker->isFinished());
        QTRY_COMPARE(stops, 1);
        QCOMPARE(window.close_requests, 1);
        if (slot <= 1) {
            QCOMPARE(ts::status_line(window)->text(), QStringLiteral("Stopping safely..."));
        }
    }

    // A worker that takes longer than the wait keeps the window open; the close is tried again
    // every 100 ms until the worker has ended, and the event loop keeps running meanwhile.
    void closeIsRetriedWhileAWorkerLingers() {
        ObservedWindow window;
        window.close_wait_per_worker = std::chrono::milliseconds(50);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* worker = new StoppableWorker(std::chrono::milliseconds(700));
        window.session().worker_slot(clipwise::ui::WorkerSlot::Transcription).reset(worker);
        worker->start();
        QTRY_VERIFY(worker->core_started.load());

        bool timer_ran = false;
        QTimer::singleShot(150, this, [&timer_ran] { timer_ran = true; });
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(worker->cancel_requested());

        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        QVERIFY(worker->isFinished());
        QVERIFY(timer_ran);
        // About 700 ms of lingering at 50 ms of waiting plus 100 ms between tries.
        QVERIFY2(window.close_requests >= 3, qPrintable(QString::number(window.close_requests)));
    }

    // A window torn down without a close still stops its workers before they are destroyed.
    // The same with a real online import trickling in from a loopback server: the close stops
    // the downloader, the import reports its stop once, and no partial file is left behind.
    void closeStopsARealImport() {
        using namespace std::chrono_literals;
        clipwise::test_support::LoopbackFileServer server;
        server.serve("/media/long.mp4", {.body = std::string(8 * 1024 * 1024, 'v'),
                                         .content_type = "video/mp4",
                                         .chunk_bytes = 16 * 1024,
                                         .chunk_interval = 50ms});
        server.serve("/watch/long",
                     {.body = "<html><head><meta property=\"og:title\" content=\"Long\">"
                              "<meta property=\"og:video\" content=\"" +
                              server.url("/media/long.mp4") + "\"></head></html>",
                      .content_type = "text/html"});
        ObservedWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* import = new clipwise::ui::workers::YouTubeWorker(
            QString::fromStdString(server.url("/watch/long")));
        QStringList terminals;
        connect(import, &clipwise::ui::workers::YouTubeWorker::finished_ok, this,
                [&terminals] { terminals << u"finished_ok"_qs; });
        connect(import, &clipwise::ui::workers::YouTubeWorker::failed, this,
                [&terminals] { terminals << u"failed"_qs; });
        connect(import, &clipwise::ui::workers::YouTubeWorker::stopped, this,
                [&terminals] { terminals << u"stopped"_qs; });
        window.session().worker_slot(clipwise::ui::WorkerSlot::OnlineImport).reset(import);
        import->start();
        const std::filesystem::path temp =
            std::filesystem::path(user_data_.path().toStdString()) / "temp";
        QTRY_VERIFY_WITH_TIMEOUT(
            clipwise::test_support::find_below(temp, "long.mp4.part").has_value(), 60000);

        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
        QVERIFY(import->isFinished());
        QTRY_COMPARE(terminals, QStringList{u"stopped"_qs});
        QCOMPARE(clipwise::test_support::entries_below(temp), std::vector<std::string>{});
    }

    void destroyingTheWindowStopsItsWorkers() {
        std::atomic<bool> ended{false};
        {
            MainWindow window;
            auto* worker = new StoppableWorker;
            // Runs on the worker thread as it ends, before the window's wait returns.
            connect(
                worker, &QThread::finished, worker, [&ended] { ended = true; },
                Qt::DirectConnection);
            window.session().worker_slot(clipwise::ui::WorkerSlot::Generation).reset(worker);
            worker->start();
            QTRY_VERIFY(worker->core_started.load());
        }
        QVERIFY(ended.load());
    }

    void startupErrorIsLoggedAndTheWindowStillShown() {
        auto capture = std::make_shared<LogCapture>();
        clipwise::logging::add_handler(capture);
        ObservedWindow window;
        window.startup_check = []() -> bool { throw std::runtime_error("no route to host"); };
        bool visible_in_loop = false;
        QTimer::singleShot(0, &window, [&] {
            visible_in_loop = window.isVisible();
            window.close();
        });
        const int code = clipwise::ui::show_and_run(*qApp, window);
        clipwise::logging::remove_handler(capture);

        QCOMPARE(code, 0);
        QVERIFY(visible_in_loop);
        bool logged = false;
        for (const auto& record : capture->records) {
            if (record.logger == "clipwise" && record.level == clipwise::logging::Level::Error &&
                record.trace.find("no route to host") != std::string::npos) {
                logged = true;
            }
        }
        QVERIFY(logged);
    }

    // A settings file nested far too deeply used to crash every start while the window read
    // it. At start it is kept aside with a message, the window starts with the defaults, and
    // the message is shown over the window once it is up.
    void deeplyNestedSettingsFileIsKeptAsideAndTheStartGoesOn() {
        const auto locations = clipwise::settings::current_locations();
        std::ofstream(locations.settings_file, std::ios::binary | std::ios::trunc)
            << "{\"quality\": \"Fast\", \"x\": " << std::string(55000, '[')
            << std::string(55000, ']') << "}";
        const auto notice = clipwise::settings::set_aside_unreadable_settings(locations);
        QVERIFY(notice.has_value());
        ObservedWindow window;
        window.startup_check = [] { return true; };
        QCOMPARE(window.session().settings(), default_settings());
        clipwise::test_support::BoxRecorder boxes;
        boxes.watch(this);
        QTimer poll;
        connect(&poll, &QTimer::timeout, &window, [&window, &boxes] {
            if (!boxes.texts.isEmpty()) {
                window.close();
            }
        });
        poll.start(20);
        QCOMPARE(clipwise::ui::show_and_run(*qApp, window, notice), 0);
        QCOMPARE(boxes.texts, QStringList{QString::fromStdString(*notice)});
        QCOMPARE(boxes.titles, QStringList{window.windowTitle()});
        QVERIFY(std::filesystem::exists(locations.settings_file.parent_path() /
                                        "settings.broken.json"));
        std::filesystem::remove(locations.settings_file.parent_path() / "settings.broken.json");
    }

    void failedStartupCheckEndsWithoutShowing() {
        ObservedWindow window;
        window.startup_check = [] { return false; };
        QCOMPARE(clipwise::ui::show_and_run(*qApp, window), 0);
        QVERIFY(!window._shown());
        QVERIFY(!window.isVisible());
    }

private:
    static clipwise::settings::Map default_settings() {
        return clipwise::settings::default_settings(clipwise::settings::current_locations());
    }

    QTemporaryDir user_data_;
    QList<QUrl> opened_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
