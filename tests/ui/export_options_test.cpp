// The export page's subtitle choices: speaker labels and the cue rules reach the preview and the
// file exactly as the core exports them, are offered only where they apply, are remembered
// once the user makes them, and a window that only shows them writes nothing.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/settings.h"
#include "core/content/subtitle_options.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "ui/panels/subtitle_options_panel.h"

using clipwise::Transcript;
using clipwise::ui::MainWindow;
namespace content = clipwise::content;

namespace {

std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

Transcript dialogue() {
    Transcript t;
    t.segments = {{0.0, 6.0,
                   "Did you see the game last night? It was close, and I almost missed the "
                   "end of it.",
                   std::string("Speaker 1")},
                  {6.0, 8.0, "I did. The last goal was great.", std::string("Speaker 2")}};
    return t;
}

}  // namespace

class ExportOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    void choicesReachThePreviewAndAreRemembered() {
        const auto settings_before = clipwise::settings::load_settings();
        auto window = make_window();
        clipwise::ui::ExportPage& page = *window->export_page();
        window->session().set_transcript(dialogue());
        window->_select_page(MainWindow::PageExport);
        // Showing the page chooses nothing.
        QCOMPARE(clipwise::settings::load_settings(), settings_before);

        // Offered for the subtitle formats only; the cue rules while readable is on.
        page.cb_format->setCurrentText(u"TXT"_qs);
        QVERIFY(!page.subtitle_options->isEnabled());
        page.cb_format->setCurrentText(u"SRT"_qs);
        QVERIFY(page.subtitle_options->isEnabled());
        QVERIFY(!page.subtitle_options->spin_line_chars->isEnabled());

        const Transcript shown = *window->session().named_transcript();
        const auto preview = [&] { return page.txt_export_preview->toPlainText().toStdString(); };
        QCOMPARE(preview(), content::export_as("SRT", shown));

        page.subtitle_options->chk_speaker_labels->setChecked(false);
        content::SubtitleOptions expected;
        expected.cues.speaker_labels = false;
        QCOMPARE(preview(), content::export_with_options("SRT", shown, expected));
        QVERIFY(preview().find("Speaker 1:") == std::string::npos);

        page.chk_readable->setChecked(true);
        QVERIFY(page.subtitle_options->spin_line_chars->isEnabled());
        page.subtitle_options->spin_line_chars->setValue(24);
        page.subtitle_options->spin_lines->setValue(1);
        page.subtitle_options->spin_max_cue->setValue(4.0);
        expected.readable = true;
        expected.cues.max_line_chars = 24;
        expected.cues.max_lines = 1;
        expected.cues.max_cue_seconds = 4.0;
        QCOMPARE(preview(), content::export_with_options("SRT", shown, expected));
        page.cb_format->setCurrentText(u"VTT"_qs);
        QCOMPARE(preview(), content::export_with_options("VTT", shown, expected));

        // A later window shows the same choices and exports the same text.
        window.reset();
        auto again = make_window();
        QVERIFY(again->export_page()->chk_readable->isChecked());
        QVERIFY(!again->export_page()->subtitle_options->chk_speaker_labels->isChecked());
        QCOMPARE(again->export_page()->subtitle_options->spin_line_chars->value(), 24);
        QCOMPARE(clipwise::json::dump(content::subtitle_options_to_json(
                     again->export_page()->current_subtitle_options())),
                 clipwise::json::dump(content::subtitle_options_to_json(expected)));
    }

    // The LLM-ready formats show in the window's language; the preview, the file and the
    // export history take the format's own name, and a language switch keeps the choice.
    void formatShownInTheWindowsLanguageExportedByItsName() {
        auto window = make_window();
        clipwise::ui::ExportPage& page = *window->export_page();
        window->session().set_transcript(dialogue());
        window->_change_language(u"ru"_qs);
        window->_select_page(MainWindow::PageExport);
        const Transcript shown = *window->session().named_transcript();
        const auto preview = [&] { return page.txt_export_preview->toPlainText().toStdString(); };

        const struct {
            const char* code;
            QString text;
        } shown_as[] = {{"ru", u"JSON для LLM"_qs},
                        {"zh", u"适合 LLM 的 JSON"_qs},
                        {"de", u"JSON (LLM-fertig)"_qs},
                        {"en", u"LLM-ready JSON"_qs}};
        page.cb_format->setCurrentIndex(page.cb_format->findData(u"LLM-ready JSON"_qs));
        for (const auto& [code, text] : shown_as) {
            window->_change_language(QLatin1String(code));
            QCOMPARE(page.cb_format->currentText(), text);
            QCOMPARE(page.selected_format(), "LLM-ready JSON");
            QCOMPARE(preview(), content::export_with_options("LLM-ready JSON", shown,
                                                             page.current_subtitle_options()));
        }
        // The other formats are names, the same in every language.
        window->_change_language(u"de"_qs);
        page.cb_format->setCurrentIndex(page.cb_format->findData(u"SRT"_qs));
        QCOMPARE(page.cb_format->currentText(), u"SRT"_qs);
        QVERIFY(page.subtitle_options->isEnabled());
        QCOMPARE(preview(),
                 content::export_with_options("SRT", shown, page.current_subtitle_options()));
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(ExportOptionsTest)
#include "export_options_test.moc"
