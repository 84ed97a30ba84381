// The window drawn in each of the four languages with the fonts the setup installs: every text
// of the string table, in the fonts the window's style gives its labels and buttons, is laid out
// without a single missing glyph (the empty box a font shows for a character it lacks), Chinese
// included; and the window's own widgets show their texts in a grabbed image.
//
// ctest runs this on the offscreen platform and once more on an X server (Xvfb), where fonts
// come from the desktop's font configuration as they do for a user. Each grab is written to
// the build folder (render-<language>.png) for a look by eye.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>

#include "core/base/settings.h"
#include "core/legal/legal_acceptance.h"
#include "ui/main_window.h"
#include "ui/translations.h"
#include "window_frame.h"

using clipwise::ui::LANGUAGES;
using clipwise::ui::MainWindow;
namespace ts = clipwise::test_support;
using clipwise::ui::StringTable;
using clipwise::ui::Translator;

namespace {

// Whether laying out `text` in `font` (with the platform's fallback fonts) uses the
// missing-glyph box anywhere: glyph index 0 in a laid-out run.
bool has_missing_glyph(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (run.glyphIndexes().contains(0)) {
            return true;
        }
    }
    return false;
}

// The characters of `text` that `font` draws as the missing-glyph box.
QString missing_characters(const QString& text, const QFont& font) {
    if (!has_missing_glyph(text, font)) {
        return {};
    }
    QString missing;
    for (const char32_t code_point : text.toUcs4()) {
        const QString character = QString::fromUcs4(&code_point, 1);
        if (!character.trimmed().isEmpty() && has_missing_glyph(character, font)) {
            missing += character;
        }
    }
    return missing;
}

// The fonts the style sheet gives the window's widgets: every distinct font of a label or a
// button of a shown window.
QList<QFont> widget_fonts(const MainWindow& window) {
    QList<QFont> fonts;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (qobject_cast<const QLabel*>(widget) == nullptr &&
            qobject_cast<const QAbstractButton*>(widget) == nullptr) {
            continue;
        }
        if (!fonts.contains(widget->font())) {
            fonts << widget->font();
        }
    }
    return fonts;
}

// Distinct colours in a region of an image.
int colours_in(const QImage& image, const QRect& region) {
    QSet<QRgb> colours;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

// The labels and buttons shown on `page` whose text does not fit into the space they have:
// a one-line text wider than its widget, or a wrapped text taller than its label.
QStringList clipped_texts(QWidget* page) {
    QStringList clipped;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(page) || widget->width() <= 0) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) {
                continue;
            }
            const bool fits = label->wordWrap()
                                  ? label->heightForWidth(label->width()) <= label->height()
                                  : label->sizeHint().width() <= label->width();
            if (!fits) {
                clipped << label->text();
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width()) {
                clipped << button->text();
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Its hint is as wide as its longest item (a speaker's name, a mode).
            if (combo->count() > 0 && combo->sizeHint().width() > combo->width()) {
                clipped << combo->currentText() + u" ("_qs + combo->objectName() + u")"_qs;
            }
        }
    }
    return clipped;
}

}  // namespace

class RenderLanguagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        // On a real display the first show asks for the terms acknowledgement; this user has
        // given it, so the window alone is drawn.
        clipwise::legal::record_acknowledgement();
        qInfo() << "platform" << QGuiApplication::platformName();
    }

    // The check itself can fail: a character that no installed font has (a Yi syllable) is
    // reported, while Chinese in a Latin font is drawn by a fallback font.
    void missingGlyphsAreFound() {
        const QFont font(QStringLiteral("DejaVu Sans"));
        QCOMPARE(missing_characters(QStringLiteral("ab\uA000c"), font), QStringLiteral("\uA000"));
        QCOMPARE(missing_characters(QStringLiteral("abc"), font), QString());
        QCOMPARE(missing_characters(QStringLiteral("\u4E2D\u6587"), font), QString());
    }

    // The fonts the setup installs are the ones found: a Latin/Cyrillic family and one that
    // covers Chinese.
    void installedFontsCoverEveryScript() {
        QVERIFY(!QFontDatabase::families(QFontDatabase::Latin).isEmpty());
        QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
                 "no font with Chinese glyphs is installed");
        QVERIFY(!QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty());
    }

    void everyTextRendersWithoutBoxes_data() {
        QTest::addColumn<QString>("code");
        for (const auto& language : LANGUAGES) {
            QTest::newRow(language.code) << QString::fromLatin1(language.code);
        }
    }

    void everyTextRendersWithoutBoxes() {
        QFETCH(QString, code);
        auto saved = clipwise::settings::default_settings(clipwise::settings::current_locations());
        saved["language"] = code.toStdString();
        QVERIFY(clipwise::settings::save_settings(saved));

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.translator().lang(), code);

        // Every text of the table in every font the window uses for text.
        const Translator tr(code);
        const QList<QFont> fonts = widget_fonts(window);
        QVERIFY(fonts.size() >= 3);
        int texts = 0;
        for (const QString& key : StringTable::shipped().keys()) {
            const QString text = tr.t(key);
            for (const QFont& font : fonts) {
                const QString missing = missing_characters(text, font);
                QVERIFY2(missing.isEmpty(),
                         qPrintable(key + u": "_qs + missing + u" in "_qs + font.family()));
            }
            ++texts;
        }
        QVERIFY(texts > 100);

        // The shown texts of the window itself, in each widget's own font.
        for (const QWidget* widget : window.findChildren<QWidget*>()) {
            QString text;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                text = label->text();
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                text = button->text();
            }
            QVERIFY2(missing_characters(text, widget->font()).isEmpty(), qPrintable(text));
        }

        // The grab shows the heading's text: more than the background and one text colour in
        // the heading's area.
        const QImage image = window.grab().toImage();
        QVERIFY(!image.isNull());
        const QRect heading(ts::heading(window)->mapTo(&window, QPoint(0, 0)),
                            ts::heading(window)->size());
        QVERIFY2(colours_in(image, heading) > 2, qPrintable(ts::heading(window)->text()));
        const QString file =
            QDir(QStringLiteral(CLIPWISE_TEST_BINARY_DIR))
                .filePath(
                    QStringLiteral("render-%1-%2.png").arg(code, QGuiApplication::platformName()));
        QVERIFY(image.save(file));

        // Each built page, drawn and grabbed, with every text fitting its place; Pro mode shows
        // the advanced cards too. A transcript of two named speakers fills the speaker list.
        QVERIFY(ts::set_pro_mode(window, true));
        clipwise::Transcript dialogue;
        dialogue.segments = {{0.0, 2.0, "Hello there.", std::string("Dana Ørsted-Lindqvist")},
                             {2.0, 4.0, "Hi.", std::string("Speaker 2")}};
        window.session().set_transcript(dialogue);
        const std::pair<int, const char*> pages[] = {
            {MainWindow::PageStart, "start"},           {MainWindow::PagePrompt, "prompt"},
            {MainWindow::PageTranscript, "transcript"}, {MainWindow::PageExport, "export"},
            {MainWindow::PageHowTo, "howto"},           {MainWindow::PageSettings, "settings"},
            {MainWindow::PageProjects, "projects"}};
        for (const auto& [index, name] : pages) {
            QVERIFY(ts::go_to_page(window, index));
            QApplication::processEvents();
            const QImage page_image = window.grab().toImage();
            const QStringList clipped = clipped_texts(ts::page_stack(window)->currentWidget());
            if (auto* area = qobject_cast<QScrollArea*>(ts::page_stack(window)->currentWidget())) {
                QVERIFY2(!area->horizontalScrollBar()->isVisible(),
                         qPrintable(QString::fromLatin1(name) + u": wider than the window"_qs));
            }
            QVERIFY2(clipped.isEmpty(),
                     qPrintable(QString::fromLatin1(name) + u": "_qs + clipped.join(u" | "_qs)));
            QVERIFY(page_image.save(QDir(QStringLiteral(CLIPWISE_TEST_BINARY_DIR))
                                        .filePath(QStringLiteral("render-%1-%2-%3.png")
                                                      .arg(code, QGuiApplication::platformName(),
                                                           QLatin1String(name)))));
        }
        window.close();
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(RenderLanguagesTest)
#include "render_languages_test.moc"
