// The export page's subtitle choices: speaker labels and the cue rules reach the preview and the
// file exactly as the core exports them, are offered only where they apply, are remembered
// once the user makes them, and a window that only shows them writes nothing.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/settings.h"
#include "core/content/subtitle_options.h"
#include "named_widget.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "window_frame.h"

using clipwise::Transcript;
using clipwise::ui::MainWindow;
namespace content = clipwise::content;
namespace ts = clipwise::test_support;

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
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const clipwise::ui::ExportPage& page = *window->export_page();
        window->session().set_transcript(dialogue());
        ts::click(ts::nav_button(*window, MainWindow::PageExport));
        // Showing the page chooses nothing.
        QCOMPARE(clipwise::settings::load_settings(), settings_before);

        auto* format = ts::named<QComboBox>(page, "cb_format");
        auto* options = ts::named<QWidget>(page, "subtitle_options");
        auto* line_chars = ts::named<QSpinBox>(page, "spin_line_chars");
        auto* speaker_labels = ts::named<QCheckBox>(page, "chk_speaker_labels");
        auto* readable = ts::named<QCheckBox>(page, "chk_readable");
        // Offered for the subtitle formats only; the cue rules while readable is on.
        ts::choose(format, u"TXT"_qs);
        QVERIFY(!options->isEnabled());
        ts::choose(format, u"SRT"_qs);
        QVERIFY(options->isEnabled());
        QVERIFY(!line_chars->isEnabled());

        const Transcript shown = *window->session().named_transcript();
        const auto* preview_box = ts::named<QPlainTextEdit>(page, "txt_export_preview");
        const auto preview = [&] { return preview_box->toPlainText().toStdString(); };
        QCOMPARE(preview(), content::export_as("SRT", shown));

        ts::click(speaker_labels);
        QVERIFY(!speaker_labels->isChecked());
        content::SubtitleOptions expected;
        expected.cues.speaker_labels = false;
        QCOMPARE(preview(), content::export_with_options("SRT", shown, expected));
        QVERIFY(preview().find("Speaker 1:") == std::string::npos);

        ts::click(readable);
        QVERIFY(readable->isChecked());
        QVERIFY(line_chars->isEnabled());
        ts::type_over(line_chars, u"24"_qs);
        ts::type_over(ts::named<QSpinBox>(page, "spin_lines"), u"1"_qs);
        ts::type_over(ts::named<QDoubleSpinBox>(page, "spin_max_cue"), u"4"_qs);
        expected.readable = true;
        expected.cues.max_line_chars = 24;
        expected.cues.max_lines = 1;
        expected.cues.max_cue_seconds = 4.0;
        QTRY_COMPARE(preview(), content::export_with_options("SRT", shown, expected));
        ts::choose(format, u"VTT"_qs);
        QCOMPARE(preview(), content::export_with_options("VTT", shown, expected));

        // A later window shows the same choices and exports the same text.
        window.reset();
        auto again = make_window();
        QVERIFY(ts::named<QCheckBox>(*again, "chk_readable")->isChecked());
        QVERIFY(!ts::named<QCheckBox>(*again, "chk_speaker_labels")->isChecked());
        QCOMPARE(ts::named<QSpinBox>(*again, "spin_line_chars")->value(), 24);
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
        QVERIFY(ts::switch_language(*window, u"ru"_qs));
        QVERIFY(ts::go_to_page(*window, MainWindow::PageExport));
        const Transcript shown = *window->session().named_transcript();
        auto* format = ts::named<QComboBox>(page, "cb_format");
        auto* preview_box = ts::named<QPlainTextEdit>(page, "txt_export_preview");
        const auto preview = [&] { return preview_box->toPlainText().toStdString(); };
        const auto choose_named = [&](const QString& name) {
            return ts::choose(format, format->itemText(format->findData(name)));
        };

        const struct {
            const char* code;
            QString text;
        } shown_as[] = {{"ru", u"JSON для LLM"_qs},
                        {"zh", u"适合 LLM 的 JSON"_qs},
                        {"de", u"JSON (LLM-fertig)"_qs},
                        {"en", u"LLM-ready JSON"_qs}};
        QVERIFY(choose_named(u"LLM-ready JSON"_qs));
        for (const auto& [code, text] : shown_as) {
            QVERIFY(ts::switch_language(*window, QLatin1String(code)));
            QCOMPARE(format->currentText(), text);
            QCOMPARE(page.selected_format(), "LLM-ready JSON");
            QCOMPARE(preview(), content::export_with_options("LLM-ready JSON", shown,
                                                             page.current_subtitle_options()));
        }
        // The other formats are names, the same in every language.
        QVERIFY(ts::switch_language(*window, u"de"_qs));
        QVERIFY(choose_named(u"SRT"_qs));
        QCOMPARE(format->currentText(), u"SRT"_qs);
        QVERIFY(ts::named<QWidget>(page, "subtitle_options")->isEnabled());
        QCOMPARE(preview(),
                 content::export_with_options("SRT", shown, page.current_subtitle_options()));
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(ExportOptionsTest)
#include "export_options_test.moc"
