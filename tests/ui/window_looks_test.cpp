// The window as a new user meets it: drop-down lists and dialogs legible in the dark style, the
// mouse wheel leaving unfocused choices alone while a page scrolls, and texts shown as written.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtTest>

#include "core/base/settings.h"
#include "core/legal/legal_acceptance.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "window_frame.h"

using clipwise::ui::MainWindow;
namespace ts = clipwise::test_support;

namespace {

// Perceived brightness of a colour, 0 (black) to 255 (white).
int brightness(const QColor& colour) {
    return (299 * colour.red() + 587 * colour.green() + 114 * colour.blue()) / 1000;
}

// The share of pixels of `image` brighter than `level`.
double bright_share(const QImage& image, int level) {
    qint64 bright = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            bright += brightness(image.pixelColor(x, y)) > level ? 1 : 0;
        }
    }
    return static_cast<double>(bright) / static_cast<double>(image.width() * image.height());
}

// The page of the stack that holds `widget`.
int page_of(const MainWindow& window, const QWidget* widget) {
    for (int k = 0; k < ts::page_stack(window)->count(); ++k) {
        if (ts::page_stack(window)->widget(k)->isAncestorOf(widget)) {
            return k;
        }
    }
    return -1;
}

// Shows `window` in Pro mode, so every page shows all its controls, at a desktop size.
bool show_in_pro_mode(MainWindow& window) {
    if (!ts::set_pro_mode(window, true)) {
        return false;
    }
    window.resize(1440, 900);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Calls `visit` with every widget of type T on the window's pages, its page selected; a widget
// that its page does not show is left out.
template <typename T, typename Visit>
void on_their_pages(MainWindow& window, Visit visit) {
    for (T* widget : window.findChildren<T*>()) {
        const int page = page_of(window, widget);
        if (page < 0) {
            continue;
        }
        QVERIFY(ts::go_to_page(window, page));
        QApplication::processEvents();
        if (widget->isVisible()) {
            visit(widget);
        }
    }
}

}  // namespace

class WindowLooksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        clipwise::legal::record_acknowledgement();
    }

    // Every drop-down list of every page opens dark with light text, the scrolled pages' lists
    // as well as the export page's.
    void dropDownListsOpenDark() {
        MainWindow window;
        QVERIFY(show_in_pro_mode(window));
        int opened = 0;
        on_their_pages<QComboBox>(window, [&opened](QComboBox* combo) {
            if (combo->count() == 0) {
                return;
            }
            combo->showPopup();
            QAbstractItemView* view = combo->view();
            QTRY_VERIFY(view->isVisible());
            const QImage image = view->window()->grab().toImage();
            combo->hidePopup();
            // Mostly the dark list, with some light text on it.
            const double bright = bright_share(image, 200);
            QVERIFY2(bright < 0.25,
                     qPrintable(combo->objectName() + u" "_qs + combo->currentText() + u": "_qs +
                                QString::number(bright)));
            QVERIFY2(bright > 0.0, qPrintable(combo->currentText()));
            ++opened;
        });
        QVERIFY(opened >= 8);
    }

    // Every spin box of every page, whole-number or decimal, enabled or not, is drawn as the
    // dark field of the other inputs with its value readable on it.
    void spinBoxesAreDarkFields() {
        MainWindow window;
        QVERIFY(show_in_pro_mode(window));
        int drawn = 0;
        int decimal = 0;
        on_their_pages<QAbstractSpinBox>(window, [&](QAbstractSpinBox* spin) {
            const QImage image = spin->grab().toImage();
            const QString name = spin->objectName() + u" "_qs + spin->text() +
                                 (spin->isEnabled() ? u" enabled"_qs : u" disabled"_qs);
            const double bright = bright_share(image, 200);
            QVERIFY2(bright < 0.25, qPrintable(name + u": "_qs + QString::number(bright)));
            QVERIFY2(bright_share(image, 90) > 0.0, qPrintable(name));
            decimal += qobject_cast<QDoubleSpinBox*>(spin) != nullptr ? 1 : 0;
            ++drawn;
        });
        QVERIFY(drawn >= 6);
        QVERIFY(decimal >= 2);
    }

    // The buttons of the window's own dialogs (input, file and other dialogs, not only message
    // boxes) stay dark with light text.
    void dialogButtonsAreLegible() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QInputDialog dialog(&window);
        dialog.setLabelText(QStringLiteral("Name"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto buttons = dialog.findChildren<QPushButton*>();
        QVERIFY(!buttons.isEmpty());
        for (QPushButton* button : buttons) {
            const QImage image = button->grab().toImage();
            const QColor middle = image.pixelColor(image.width() / 2, 3);
            QVERIFY2(brightness(middle) < 100,
                     qPrintable(button->text() + u" "_qs + middle.name()));
            QVERIFY2(bright_share(image, 180) > 0.0, qPrintable(button->text()));
        }
    }

    // A wheel turn over a choice the user has not clicked scrolls the page instead of changing
    // the choice; a clicked (focused) choice still takes the wheel.
    void wheelOverAnUnfocusedChoiceChangesNothing() {
        MainWindow window;
        QVERIFY(show_in_pro_mode(window));
        QVERIFY(ts::go_to_page(window, MainWindow::PageStart));
        QApplication::processEvents();
        int tried = 0;
        for (QWidget* widget : ts::page_stack(window)->currentWidget()->findChildren<QWidget*>()) {
            auto* combo = qobject_cast<QComboBox*>(widget);
            auto* spin = qobject_cast<QAbstractSpinBox*>(widget);
            if ((!combo && !spin) || !widget->isVisible() || !widget->isEnabled()) {
                continue;
            }
            const auto value = [&] {
                return combo ? QString::number(combo->currentIndex())
                             : qobject_cast<QAbstractSpinBox*>(widget)->text();
            };
            if (combo && combo->count() < 2) {
                continue;
            }
            if (combo) {
                combo->setCurrentIndex(combo->count() / 2);
            }
            window.setFocus();
            QApplication::processEvents();
            QVERIFY(!widget->hasFocus());
            const QString before = value();
            const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
            // Either way: one of them would change a choice that is at an end of its range.
            for (const int delta : {-120, 120}) {
                QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(widget, &wheel);
                QCOMPARE(value(), before);
            }
            QCOMPARE(widget->focusPolicy(), Qt::StrongFocus);
            ++tried;
        }
        QVERIFY(tried >= 3);
        // Once the user has clicked a choice, the wheel changes it.
        QComboBox* language = window.findChild<QComboBox*>(QStringLiteral("cb_language"));
        if (language == nullptr) {
            for (QComboBox* combo :
                 ts::page_stack(window)->currentWidget()->findChildren<QComboBox*>()) {
                if (combo->isVisible() && combo->count() > 2) {
                    language = combo;
                    break;
                }
            }
        }
        QVERIFY(language != nullptr);
        // Chosen with the keyboard first, as a user who tabbed to it.
        QTest::keyClick(language, Qt::Key_Home);
        QTest::keyClick(language, Qt::Key_Down);
        QCOMPARE(language->currentIndex(), 1);
        language->setFocus();
        QTRY_VERIFY(language->hasFocus());
        const QPointF at(language->width() / 2.0, language->height() / 2.0);
        QWheelEvent wheel(at, language->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(language, &wheel);
        QCOMPARE(language->currentIndex(), 2);
    }

    // Qt's own buttons follow the window's language, and come back in English.
    void qtButtonsFollowTheLanguage() {
        MainWindow window;
        const auto texts = [] {
            QMessageBox box(QMessageBox::Question, u"Title"_qs, u"Question"_qs,
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            QStringList shown;
            for (QAbstractButton* button : box.buttons()) {
                shown << button->text().remove(u'&');
            }
            return shown;
        };
        const QStringList english = texts();
        QVERIFY(english.contains(u"Yes"_qs));
        QVERIFY(english.contains(u"Cancel"_qs));
        const std::pair<const char*, const char*> expected[] = {
            {"de", "Abbrechen"}, {"ru", "Отмена"}, {"zh", "取消"}};
        for (const auto& [code, cancel] : expected) {
            QVERIFY(ts::switch_language(window, QLatin1String(code)));
            const QStringList shown = texts();
            QVERIFY2(!shown.contains(u"Yes"_qs), qPrintable(shown.join(u", "_qs)));
            QVERIFY2(shown.join(u"|"_qs).contains(QString::fromUtf8(cancel)),
                     qPrintable(code + u": "_qs + shown.join(u", "_qs)));
        }
        QVERIFY(ts::switch_language(window, u"en"_qs));
        QCOMPARE(texts(), english);
    }

    // The export preview shows subtitle arrows as the three characters the file holds: the
    // glyphs of "-->" are those of "-" and ">" drawn one by one, never an arrow a font's
    // ligatures or contextual forms make of them.
    void exportPreviewDrawsArrowsAsWritten() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(ts::go_to_page(window, MainWindow::PageExport));
        auto* preview = window.findChild<QPlainTextEdit*>(QStringLiteral("txt_export_preview"));
        QVERIFY(preview != nullptr);
        preview->ensurePolished();
        const QFont font = preview->font();
        const auto glyphs = [&font](const QString& text) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QList<quint32> ids;
            for (const QGlyphRun& run : layout.glyphRuns()) {
                ids += run.glyphIndexes();
            }
            return ids;
        };
        const QList<quint32> arrow = glyphs(u"00:00:01,000 --> 00:00:02,000"_qs);
        const QList<quint32> dash = glyphs(u"-"_qs);
        const QList<quint32> greater = glyphs(u">"_qs);
        QCOMPARE(dash.size(), 1);
        QCOMPARE(greater.size(), 1);
        QVERIFY2(arrow.count(dash[0]) >= 2, qPrintable(font.toString()));
        QVERIFY2(arrow.contains(greater[0]), qPrintable(font.toString()));
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(WindowLooksTest)
#include "window_looks_test.moc"
