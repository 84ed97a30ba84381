// The window's style sheet: it parses, its arrow images resolve, and the looks that matter
// survive a real render on the offscreen platform, also under a light desktop palette.

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QtTest>

#include "core/base/paths.h"
#include "ui/style.h"

namespace style = clipwise::ui::style;

namespace {

// Collects Qt's complaints about style sheets while it is alive.
class SheetWarnings {
public:
    SheetWarnings() {
        // The message list is shared by all instances, so it is emptied here. Otherwise a test
        // would see messages left over from an earlier one.
        captured().clear();
        // Qt takes a plain function pointer here, which is why `handle` is static and reaches the
        // list through `captured()`. The call returns the handler that was active before, and the
        // destructor needs it.
        previous_ = qInstallMessageHandler(&SheetWarnings::handle);
    }
    ~SheetWarnings() { qInstallMessageHandler(previous_); }
    // A copy's destructor would put the old handler back while the first object is still meant to
    // be collecting.
    SheetWarnings(const SheetWarnings&) = delete;
    SheetWarnings& operator=(const SheetWarnings&) = delete;

    static QStringList& captured() {
        static QStringList messages;
        return messages;
    }

private:
    // Nothing is passed on to `previous_`, so while an instance lives, messages that do not match
    // are dropped from the test output as well.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg &&
            message.contains(QStringLiteral("stylesheet"), Qt::CaseInsensitive)) {
            captured() << message;
        }
    }
    QtMessageHandler previous_ = nullptr;
};

// A window holding one widget of every kind and object name the sheet styles.
struct StyledWindow {
    // Held by value. Once the constructor has finished, it owns every widget below it through Qt's
    // parent links, so the raw pointers that follow are borrowed and die with it.
    QMainWindow window;
    QListWidget* list = nullptr;
    QPushButton* nav_checked = nullptr;
    QPushButton* start = nullptr;
    QSpinBox* spin = nullptr;

    // The window gets its sheet first and the widgets join it later. They are styled once
    // `setCentralWidget` puts `root` under the window, because a style sheet applies to all
    // descendants.
    explicit StyledWindow(const QString& sheet) {
        window.setStyleSheet(sheet);
        auto* root = new QWidget;
        root->setObjectName(QStringLiteral("root"));
        // The layout is installed on `root` at once, so each `addWidget` below also makes the
        // widget a child of `root`.
        auto* layout = new QVBoxLayout(root);
        for (const char* name : {"sidebar", "card", "innerCard", "statusChip"}) {
            auto* frame = new QFrame;
            // The object name is what an id selector such as `#card` matches. Without it the frame
            // would get only the rules for its type.
            frame->setObjectName(QLatin1String(name));
            frame->setMinimumHeight(20);
            layout->addWidget(frame);
        }
        for (const char* name : {"brandTag", "tagline", "heading", "subheading", "sectionTitle",
                                 "groupLabel", "legal", "proBadge", "statusDot", "logArea"}) {
            auto* label = new QLabel(QStringLiteral("Label %1").arg(QLatin1String(name)));
            label->setObjectName(QLatin1String(name));
            layout->addWidget(label);
        }
        for (const char* name : {"navStart", "navBtn", "langBtn", "actionPrimary",
                                 "actionPrimaryLarge", "secondary", "dangerSecondary", "stop"}) {
            auto* button = new QPushButton(QStringLiteral("Button"));
            button->setObjectName(QLatin1String(name));
            // Checkable but left unchecked; the checked state is covered by `nav_checked` below.
            button->setCheckable(true);
            layout->addWidget(button);
        }
        nav_checked = new QPushButton(QStringLiteral("Settings"));
        nav_checked->setObjectName(QStringLiteral("navBtn"));
        nav_checked->setCheckable(true);
        nav_checked->setChecked(true);
        // The width keeps the centred label away from both ends, where the gradient test samples
        // its colours.
        nav_checked->setMinimumWidth(200);
        layout->addWidget(nav_checked);

        start = new QPushButton(QStringLiteral("Start transcription"));
        start->setObjectName(QStringLiteral("actionPrimaryLarge"));
        // The button's own sheet is combined with the window's and wins where the two conflict, so
        // this button shows the critical style.
        start->setStyleSheet(style::critical_button_style(style::CriticalButton::Primary));
        // With at least 240 pixels of width, the point 8 pixels from the left edge is plain
        // background and not part of the label.
        start->setMinimumSize(240, 52);
        start->setEnabled(false);
        layout->addWidget(start);

        layout->addWidget(new QLineEdit(QStringLiteral("line")));
        layout->addWidget(new QPlainTextEdit(QStringLiteral("plain")));
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Fast"), QStringLiteral("Balanced")});
        layout->addWidget(combo);
        spin = new QSpinBox;
        layout->addWidget(spin);
        auto* check = new QCheckBox(QStringLiteral("check"));
        check->setChecked(true);
        layout->addWidget(check);
        auto* progress = new QProgressBar;
        // 40 on the default range of 0 to 100 draws both the filled and the empty part of the bar.
        progress->setValue(40);
        layout->addWidget(progress);
        layout->addWidget(new QScrollArea);

        list = new QListWidget;
        list->addItems({QStringLiteral("First project"), QStringLiteral("Second project")});
        // The height leaves free space below the two short rows, which the palette test needs to
        // sample the list's own background.
        list->setMinimumSize(300, 160);
        layout->addWidget(list);

        window.setCentralWidget(root);
        window.resize(520, 1400);
    }

    // `QVERIFY` returns from this function only. After a failure here the calling test is marked
    // failed but runs on. The window must be active and not merely exposed, because keyboard focus
    // goes to widgets of the active window.
    void show() {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

// Compares channel by channel with inclusive limits and ignores alpha. For the expected colour
// (34, 199, 255) and tolerance 8, red may be 26 to 42, green 191 to 207, and blue 247 or more.
bool near(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// `grab` renders the widget itself, so windows lying over it do not matter. `at` is in the
// widget's coordinates and must lie inside it. These match image pixels at a device pixel ratio of
// 1.
QColor pixel(QWidget* widget, QPoint at) {
    return QColor(widget->grab().toImage().pixel(at));
}

// How many pixels inside `rect` of the widget's rendering are almost white.
int light_pixels(QWidget* widget, QRect rect) {
    // The widget is rendered once, before the loops. `rect` must lie inside it, and both limits
    // are inclusive because `bottom()` and `right()` name the last row and column.
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c(image.pixel(x, y));
            // All three channels must exceed 225, so a bright but coloured background does not
            // count: the selection blue (47, 123, 255) already fails on red.
            count += (c.red() > 225 && c.green() > 225 && c.blue() > 225) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Each slot builds its own widgets; the
// process-wide message handler and palette are put back by guard objects, even when a check
// returns early.
class StyleTest : public QObject {
    Q_OBJECT

private slots:
    void sheetParsesOnEveryWidget() {
        // Must come before the window, since Qt can report a bad sheet as soon as it is set or
        // only when a widget is first polished for showing. For the same reason the check waits
        // until both windows are exposed.
        SheetWarnings warnings;
        StyledWindow styled(style::stylesheet());
        styled.show();
        // As a child of the styled window the box inherits its sheet. It is declared after
        // `styled`, so it is destroyed first and the window never tries to delete an object on the
        // stack.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Body"),
                        QMessageBox::Ok, &styled.window);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY2(SheetWarnings::captured().isEmpty(),
                 qPrintable(SheetWarnings::captured().join(u'\n')));
    }

    // The check above can only be trusted if a broken sheet does get reported.
    void brokenSheetIsReported() {
        SheetWarnings warnings;
        QWidget widget;
        // The added rule has neither a value nor a closing brace, so the text as a whole cannot be
        // parsed although the part before it is the real sheet.
        widget.setStyleSheet(style::stylesheet() + QStringLiteral("QPushButton { color: "));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QVERIFY(!SheetWarnings::captured().isEmpty());
    }

    void arrowImagesResolveInTheAssetsFolder() {
        const auto assets = clipwise::paths::assets_dir();
        const QString sheet = style::stylesheet();
        for (const char* name : {"spin-up.svg", "spin-down.svg"}) {
            // The sheet must hold the absolute path with forward slashes, in exactly this
            // spelling, so that the image loads whatever the working directory is.
            const auto path = std::filesystem::absolute(assets / name);
            QString url = QString::fromStdString(path.generic_string());
            QVERIFY2(sheet.contains(QStringLiteral("url(\"%1\")").arg(url)), qPrintable(url));
            // Opening the same path the sheet names shows that the file exists and is a readable
            // SVG, which the text comparison alone cannot tell.
            QSvgRenderer renderer(url);
            QVERIFY2(renderer.isValid(), qPrintable(url));
            QCOMPARE(renderer.defaultSize(), QSize(12, 8));
        }
        QVERIFY(!sheet.contains(u'$'));  // every palette token was replaced

        // Only the text is checked here, so this folder does not have to exist.
        const QString elsewhere = style::stylesheet("/opt/clipwise/assets");
        QVERIFY(elsewhere.contains(QStringLiteral("url(\"/opt/clipwise/assets/spin-up.svg\")")));
    }

    void disabledStartButtonKeepsItsContrast() {
        StyledWindow styled(style::stylesheet());
        styled.show();
        QWidget* start = styled.start;
        // The fill is compared exactly, at a point left of the label.
        QCOMPARE(pixel(start, QPoint(8, start->height() / 2)), QColor(0x1b, 0x30, 0x56));
        // The text colour is read from the palette because the edges of drawn letters blend with
        // the background. Qt writes the sheet's colours into the palette when it polishes the
        // widget, so this has to follow `show()`.
        QCOMPARE(start->palette().color(QPalette::Disabled, QPalette::ButtonText),
                 QColor(0x90, 0xa6, 0xc8));
    }

    void checkedNavigationButtonShowsTheGradient() {
        StyledWindow styled(style::stylesheet());
        styled.show();
        QWidget* nav = styled.nav_checked;
        const int middle = nav->height() / 2;
        // The tolerance allows for the gradient having moved on a little at this point. Green
        // falls from 199 to 123 over at least 200 pixels, under 0.4 a pixel if it runs evenly, so
        // about 1 after three pixels.
        QVERIFY(near(pixel(nav, QPoint(3, middle)), QColor(0x22, 0xc7, 0xff), 8));
        QVERIFY(near(pixel(nav, QPoint(nav->width() - 4, middle)), QColor(0x2f, 0x7b, 0xff), 8));
        // The label is drawn in the dark text colour on the bright gradient.
        const QImage image = nav->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Only the solid core of a letter comes this close to the text colour, since
                // smoothed edges are mixed with the gradient. One matching pixel is therefore
                // enough.
                dark += near(QColor(image.pixel(x, y)), QColor(0x04, 0x12, 0x1f), 6) ? 1 : 0;
            }
        }
        QVERIFY(dark > 0);
    }

    void projectListStaysDarkOnALightDesktop() {
        // Declared before the window, so the palette is restored after the window is gone, and
        // also when a check fails and leaves the function early.
        struct RestorePalette {
            QPalette original = QApplication::palette();
            ~RestorePalette() { QApplication::setPalette(original); }
        } restore;
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::WindowText, Qt::black);
        // Orange is far from both blues expected below, so a selection drawn from the desktop
        // palette would fail the checks.
        light.setColor(QPalette::Highlight, QColor(0xff, 0xa5, 0x00));
        // Set before the window is built, so its widgets start out with the light colours and the
        // sheet has to override them.
        QApplication::setPalette(light);

        StyledWindow styled(style::stylesheet());
        styled.show();
        QListWidget* list = styled.list;
        list->setCurrentRow(0);
        QCoreApplication::processEvents();

        // `visualItemRect` answers in viewport coordinates, so the pixels must be taken from the
        // viewport and not from the list with its frame.
        QWidget* viewport = list->viewport();
        const QRect unselected = list->visualItemRect(list->item(1));
        // Below the last item only the list's own background shows.
        QCOMPARE(pixel(viewport, QPoint(viewport->width() / 2, viewport->height() - 5)),
                 QColor(0x09, 0x14, 0x28));
        QVERIFY(light_pixels(viewport, unselected) > 0);  // light text on the dark list

        // The selection shows the blue gradient with white text while the list has the focus
        // (the user just clicked it), and a quieter blue otherwise.
        const QRect selected = list->visualItemRect(list->item(0));
        // Three pixels inside the row, where the gradient starts.
        const QPoint left_edge(selected.left() + 3, selected.center().y());
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QColor left = pixel(viewport, left_edge);
        QVERIFY2(near(left, QColor(0x2f, 0x7b, 0xff), 10), qPrintable(left.name()));
        QVERIFY(light_pixels(viewport, selected) > 0);

        // A disabled widget cannot take the focus, and this button starts disabled, so without
        // this line the list would keep it.
        styled.start->setEnabled(true);
        styled.start->setFocus();
        QTRY_VERIFY(!list->hasFocus());
        left = pixel(viewport, left_edge);
        QCOMPARE(left, QColor(0x1b, 0x47, 0x75));
    }

    void messageBoxesTakeThePanelColour() {
        StyledWindow styled(style::stylesheet());
        styled.show();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Title"),
                        QStringLiteral("Something went wrong:"), QMessageBox::Ok, &styled.window);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The corner lies outside the labels and the button, so this is the box's own background.
        QCOMPARE(pixel(&box, QPoint(2, 2)), QColor(0x0a, 0x14, 0x26));
        const auto labels = box.findChildren<QLabel*>();
        // Without this check the loop would pass without testing anything if the box had no
        // labels.
        QVERIFY(!labels.isEmpty());
        for (QLabel* label : labels) {
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xe9, 0xf1, 0xfb));
        }
    }

    void criticalButtonStylesParse() {
        SheetWarnings warnings;
        QWidget window;
        window.setStyleSheet(style::stylesheet());
        auto* layout = new QVBoxLayout(&window);
        // The kinds are written out by hand, so a new `CriticalButton` value is tested only once
        // it is added here.
        for (auto kind : {style::CriticalButton::Primary, style::CriticalButton::YouTube,
                          style::CriticalButton::ClearFile, style::CriticalButton::Stop}) {
            auto* button = new QPushButton(QStringLiteral("Button"));
            button->setStyleSheet(style::critical_button_style(kind));
            layout->addWidget(button);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(SheetWarnings::captured().isEmpty(),
                 qPrintable(SheetWarnings::captured().join(u'\n')));
    }
};

// Creates the `QApplication` that widgets need and runs the slots. The generated moc file is
// included below because the `Q_OBJECT` class is defined in this source file.
QTEST_MAIN(StyleTest)
#include "style_test.moc"
