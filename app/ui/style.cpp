#include "ui/style.h"

#include <QHash>
#include <QRegularExpression>

#include "core/base/paths.h"
#include "core/base/platform.h"

namespace clipwise::ui::style {

namespace {

// The sheet with $NAME standing for palette colours and the arrow images. Later rules win over
// earlier ones of equal weight, so the order matters.
constexpr const char* kSheet = R"QSS(
* {
    font-family: 'Segoe UI', 'Inter', sans-serif;
    color: $TEXT;
    font-size: 14px;
}
QMainWindow, QWidget#root { background: $BG; }
QFrame#sidebar { background: $BG_PANEL; border-right: 1px solid $BORDER; }
QLabel#brandTag { color: $TEXT_DIM; font-size: 11px; letter-spacing: 2px; }
QLabel#tagline { color: $ACCENT; font-size: 11px; letter-spacing: 2px; font-weight: 600; }
QLabel#heading { font-size: 30px; font-weight: 800; }
QLabel#subheading { color: $TEXT_DIM; font-size: 14px; }
QLabel#sectionTitle { font-size: 16px; font-weight: 700; }

QPushButton#navBtn {
    text-align: left; padding: 12px 16px; border: none; border-radius: 10px;
    background: transparent; color: $TEXT_DIM; font-size: 15px; font-weight: 600;
}
QPushButton#navBtn:hover { background: $BG_CARD; color: $TEXT; }
QPushButton#navBtn:pressed {
    background: #16345c; color: white; padding-top: 13px; padding-bottom: 11px;
}
QPushButton#navBtn:checked {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 $ACCENT, stop:1 $ACCENT_2);
    color: #04121f;
}
QPushButton#navStart {
    text-align: left; padding: 13px 16px; border-radius: 10px; border: 1px solid $ACCENT_2;
    color: $ACCENT; background: #0b2340; font-size: 15px; font-weight: 800;
}
QPushButton#navStart:hover { border-color: $ACCENT; background: $BG_CARD; }
QPushButton#navStart:pressed {
    background: #16476a; border-color: white; padding-top: 14px; padding-bottom: 12px;
}
QPushButton#navStart:checked {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 $ACCENT, stop:1 $ACCENT_2);
    color: #04121f; border-color: $ACCENT;
}

QFrame#card { background: $BG_CARD; border: 1px solid $BORDER; border-radius: 16px; }
QFrame#statusChip { background: $BG_CARD; border: 1px solid $BORDER; border-radius: 12px; }

QPushButton#actionPrimary {
    background: #075c78; color: white; border: 2px solid $ACCENT; border-radius: 10px;
    padding: 11px 20px; font-weight: 700;
}
QPushButton#actionPrimary:hover { background: #0b789b; }
QPushButton#actionPrimary:pressed {
    background: #03445c; border-color: white; padding-top: 12px; padding-bottom: 10px;
}
QPushButton#actionPrimary:disabled { background: $BORDER; color: $TEXT_DIM; }
QPushButton#actionPrimaryLarge {
    background: #0b6d91; color: white; border: 2px solid $ACCENT; border-radius: 11px;
    padding: 13px 22px; font-size: 15px; font-weight: 800;
}
QPushButton#actionPrimaryLarge:hover { background: #1084ac; }
QPushButton#actionPrimaryLarge:pressed {
    background: #064e69; border-color: white; padding-top: 14px; padding-bottom: 12px;
}
QPushButton#actionPrimaryLarge:disabled {
    background: $BORDER; color: $TEXT_DIM; border-color: $BORDER;
}
QPushButton#secondary {
    background: #102544; color: $TEXT; border: 1px solid #315a8f; border-radius: 10px;
    padding: 10px 18px; font-weight: 600;
}
QPushButton#secondary:hover { border-color: $ACCENT; color: $ACCENT; }
QPushButton#secondary:pressed {
    background: #1b4775; border-color: white; color: white; padding-top: 11px; padding-bottom: 9px;
}
QPushButton#dangerSecondary {
    background: #251529; color: #ffb4c0; border: 1px solid #7a3650; border-radius: 10px;
    padding: 10px 18px; font-weight: 700;
}
QPushButton#dangerSecondary:hover { border-color: $RED; color: white; }
QPushButton#dangerSecondary:pressed {
    background: #5a2138; border-color: white; color: white; padding-top: 11px; padding-bottom: 9px;
}
QPushButton#stop {
    background: #5f1d32; color: white; border: 1px solid $RED; border-radius: 11px;
    padding: 13px 20px; font-size: 15px; font-weight: 800;
}
QPushButton#stop:hover { background: #8a2945; }
QPushButton#stop:pressed {
    background: #451222; border-color: white; padding-top: 14px; padding-bottom: 12px;
}
QPushButton#stop:disabled { background: $BG_INPUT; color: #667792; border-color: $BORDER; }
QPushButton#langBtn {
    background: $BG_INPUT; border: 1px solid $BORDER; border-radius: 8px; padding: 7px 10px;
    color: $TEXT_DIM; font-size: 12px;
}
QPushButton#langBtn:checked { border-color: $ACCENT; color: $ACCENT; background: $BG_CARD; }
QPushButton#langBtn:pressed { background: #1b4775; border-color: white; color: white; }

QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QAbstractSpinBox {
    background: $BG_INPUT; border: 1px solid $BORDER; border-radius: 8px; padding: 8px 10px;
    selection-background-color: $ACCENT_2;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QAbstractSpinBox:focus {
    border-color: $ACCENT;
}
QAbstractSpinBox { padding-right: 32px; min-height: 22px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: border; width: 28px; background: #102544; border-left: 1px solid #315a8f;
}
QAbstractSpinBox::up-button {
    subcontrol-position: top right; border-top-right-radius: 7px;
    border-bottom: 1px solid #315a8f;
}
QAbstractSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 7px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover {
    background: #0b789b; border-color: $ACCENT;
}
QAbstractSpinBox::up-button:pressed, QAbstractSpinBox::down-button:pressed {
    background: #064e69; border-color: white;
}
QAbstractSpinBox::up-arrow { image: url("$SPIN_UP"); width: 12px; height: 8px; }
QAbstractSpinBox::down-arrow { image: url("$SPIN_DOWN"); width: 12px; height: 8px; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView {
    background: $BG_PANEL; border: 1px solid $BORDER; selection-background-color: $ACCENT_2;
    color: $TEXT; outline: none;
}
QComboBox QAbstractItemView::item { color: $TEXT; background: $BG_PANEL; min-height: 24px; }
QComboBox QAbstractItemView::item:selected, QComboBox QAbstractItemView::item:hover {
    background: $ACCENT_2; color: white;
}
QWidget[scrollPage="true"] { background: transparent; }

/* The list rules must stay: without them the platform palette draws the recent-projects list
   white, with the light text on top unreadable. */
QListWidget {
    background: $BG_INPUT; border: 1px solid $BORDER; border-radius: 10px; padding: 6px;
    color: $TEXT; outline: none;
}
QListWidget::item {
    color: $TEXT; background: transparent; border-radius: 8px; padding: 10px 12px;
    margin: 2px 0;
}
QListWidget::item:hover { background: $BG_CARD; }
QListWidget::item:selected {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 $ACCENT_2, stop:1 #1b6ed8);
    color: white;
}
QListWidget::item:selected:!active { background: #1b4775; color: $TEXT; }

QCheckBox { spacing: 8px; }
QCheckBox::indicator {
    width: 18px; height: 18px; border-radius: 5px; border: 1px solid $BORDER;
    background: $BG_INPUT;
}
QCheckBox::indicator:checked { background: $ACCENT; border-color: $ACCENT; }
QProgressBar {
    background: $BG_INPUT; border: none; border-radius: 6px; height: 8px; text-align: center;
}
QProgressBar::chunk {
    border-radius: 6px;
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 $ACCENT_2, stop:1 $GREEN);
}
QScrollArea { border: none; background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: $BORDER; border-radius: 5px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: $ACCENT_2; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }

/* The export preview shows the file as it is: a monospace font without ligatures or
   contextual arrows (Inter draws "->" as an arrow). */
QPlainTextEdit#txt_export_preview {
    font-family: 'DejaVu Sans Mono', 'Consolas', 'Liberation Mono', monospace; font-size: 13px;
}
QLabel#statusDot { color: $GREEN; font-size: 16px; }
QLabel#logArea { color: $TEXT_DIM; font-family: 'Consolas', monospace; font-size: 12px; }
QFrame#innerCard { background: $BG_CARD_2; border: 1px solid $BORDER; border-radius: 12px; }
QLabel#proBadge { color: $ACCENT; font-size: 11px; font-weight: 700; letter-spacing: 1px; }
QLabel#groupLabel { color: $TEXT_DIM; font-weight: 700; font-size: 13px; }
QLabel#legal { color: $TEXT_DIM; font-size: 12px; }

/* Message boxes and dialogs take the panel colour so that they stay blue instead of turning
   the platform's grey. */
QMessageBox, QDialog { background: $BG_PANEL; }
QMessageBox QLabel, QDialog QLabel { color: $TEXT; }
/* Every dialog's own buttons (message boxes, input, file and save dialogs): without a rule the
   platform draws them light, with the sheet's light text on top. */
QMessageBox QPushButton, QDialog QPushButton, QDialogButtonBox QPushButton {
    background: $BG_INPUT; color: $TEXT; border: 1px solid $BORDER; border-radius: 8px;
    padding: 6px 18px; font-weight: 600;
}
QMessageBox QPushButton:hover, QDialog QPushButton:hover { border-color: $ACCENT; color: $ACCENT; }
QMessageBox QPushButton:pressed, QDialog QPushButton:pressed {
    background: #1b4775; border-color: white; color: white;
}
QMessageBox QPushButton:disabled, QDialog QPushButton:disabled { color: $TEXT_DIM; }
/* The file dialogs' folder views, side bar and tool buttons. */
QDialog QAbstractItemView {
    background: $BG_INPUT; color: $TEXT; border: 1px solid $BORDER;
    selection-background-color: $ACCENT_2; selection-color: white;
}
QDialog QHeaderView::section {
    background: $BG_CARD; color: $TEXT; border: none; padding: 4px 8px;
}
QDialog QToolButton { background: $BG_INPUT; border: 1px solid $BORDER; border-radius: 6px; }
QMenu { background: $BG_PANEL; color: $TEXT; border: 1px solid $BORDER; }
QMenu::item:selected { background: $ACCENT_2; color: white; }
QToolTip { background: $BG_CARD; color: $TEXT; border: 1px solid $BORDER; }
)QSS";

// A push button's own sheet: normal, then the optional hover, pressed and disabled states.
QString button_sheet(const QString& normal, const QString& hover, const QString& pressed,
                     const QString& disabled) {
    // The callers pass bare declarations without selector or braces; those are added here. Each
    // state starts from the normal rule and needs to name only what differs from it, as a pressed
    // sheet does with background, border colour and padding.
    QString sheet = QStringLiteral("QPushButton { %1 }").arg(normal);
    // Without a hover rule the button keeps its normal look under the mouse. A rule such as
    // QPushButton#stop:hover in the window's sheet does not step in for the properties set here,
    // because Qt prefers a widget's own sheet to an inherited one, whatever the selectors weigh.
    if (!hover.isEmpty()) {
        sheet += QStringLiteral(" QPushButton:hover { %1 }").arg(hover);
    }
    // Pressed has to follow hover: a button being pressed is under the mouse as well, both rules
    // then match with equal weight, and the later one wins. In the other order the hover
    // background would hide the pressed one.
    sheet += QStringLiteral(" QPushButton:pressed { %1 }").arg(pressed);
    sheet += QStringLiteral(" QPushButton:disabled { %1 }").arg(disabled);
    return sheet;
}

// Makes a path fit for url("...") in a style sheet. A relative path is fixed against the working
// directory at the time of the call, so a later change of that directory does not lose the images.
QString forward_slashes(const std::filesystem::path& path) {
    QString text = platform::to_qstring(std::filesystem::absolute(path));
    // The backslash is the escape character in style sheets. C:\app\spin-up.svg becomes
    // C:/app/spin-up.svg, a form Qt accepts on Windows too.
    text.replace(u'\\', u'/');
    return text;
}

}  // namespace

// The sheet with the program's own images; the overload below takes another folder and does the
// work.
QString stylesheet() {
    return stylesheet(paths::assets_dir());
}

// The keys are the token names without the dollar sign. A new $NAME in the template needs an entry
// here. Inserted values are not searched again, so a dollar sign in the assets path does no harm.
QString stylesheet(const std::filesystem::path& assets_dir) {
    const QHash<QString, QString> values{
        {QStringLiteral("BG"), BG},
        {QStringLiteral("BG_PANEL"), BG_PANEL},
        {QStringLiteral("BG_CARD"), BG_CARD},
        {QStringLiteral("BG_CARD_2"), BG_CARD_2},
        {QStringLiteral("BG_INPUT"), BG_INPUT},
        {QStringLiteral("BORDER"), BORDER},
        {QStringLiteral("TEXT"), TEXT},
        {QStringLiteral("TEXT_DIM"), TEXT_DIM},
        {QStringLiteral("ACCENT"), ACCENT},
        {QStringLiteral("ACCENT_2"), ACCENT_2},
        {QStringLiteral("GREEN"), GREEN},
        {QStringLiteral("RED"), RED},
        {QStringLiteral("SPIN_UP"), forward_slashes(assets_dir / "spin-up.svg")},
        {QStringLiteral("SPIN_DOWN"), forward_slashes(assets_dir / "spin-down.svg")},
    };
    // Names are matched whole ($BG_CARD_2 is not $BG_CARD followed by "_2").
    static const QRegularExpression token(QStringLiteral("\\$([A-Z_0-9]+)"));
    // The pattern takes capitals, digits and underscores as far as they go, so a token ends at the
    // first other character: the comma in "$ACCENT, stop:1" or the quote after $SPIN_UP. A capital
    // or digit written directly behind a token would become part of its name.
    const QString sheet = QString::fromUtf8(kSheet);
    QString out;
    // Room for the replacements, which can be longer than their tokens, above all the two paths.
    // The figure only saves reallocations; a longer result still fits, since the string grows as
    // needed.
    out.reserve(sheet.size() + 512);
    // End of the previous token, that is, the start of the text not yet copied.
    qsizetype last = 0;
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        // Copies the text between two tokens. For "color: $TEXT;" the match runs from 7 to 12:
        // "color: " is copied, the colour follows, last becomes 12, and the ";" is left for the
        // next round or for the final copy after the loop.
        out += QStringView(sheet).mid(last, match.capturedStart() - last);
        // An unknown name falls back to the whole match, dollar sign included, so a misspelt token
        // stays readable in the finished sheet instead of vanishing.
        out += values.value(match.captured(1), match.captured(0));
        last = match.capturedEnd();
    }
    // The rest behind the last token. For a template without tokens last is still 0, and this
    // copies the whole text.
    out += QStringView(sheet).mid(last);
    return out;
}

QString secondary_button_style() {
    return button_sheet(
        QStringLiteral("background: #102544; color: #e9f1fb; border: 1px solid #315a8f; "
                       "border-radius: 10px; padding: 10px 18px; font-weight: 600;"),
        QStringLiteral("border-color: #22c7ff; color: #22c7ff;"),
        QStringLiteral("background: #1b4775; border-color: white; color: white; padding-top: "
                       "11px; padding-bottom: 9px;"),
        QStringLiteral("background: #1b3056; color: #90a6c8; border-color: #1b3056;"));
}

QString segment_table_style() {
    return QStringLiteral(
        "QTableView { background: #091428; alternate-background-color: #0a1730; color: #e9f1fb; "
        "gridline-color: #1b3056; border: 1px solid #1b3056; border-radius: 8px; "
        "selection-background-color: #2f7bff; selection-color: white; } "
        "QHeaderView::section { background: #0a1426; color: #90a6c8; border: none; "
        "border-bottom: 1px solid #1b3056; border-right: 1px solid #1b3056; padding: 4px 6px; "
        "font-weight: 600; } "
        "QHeaderView { background: #0a1426; } "
        "QTableCornerButton::section { background: #0a1426; border: none; }");
}

// These sheets do not pass through the token replacement in stylesheet(), so a $NAME would reach
// Qt unreplaced. The colours are therefore written out, and a change of the palette constants has
// to be repeated here by hand.
QString critical_button_style(CriticalButton kind) {
    switch (kind) {
        case CriticalButton::Primary:
            // The one kind with a hover colour. Pressing moves the label down by a pixel without
            // resizing the button: the padding goes from 11 and 11 to 12 and 10, which is 22 in
            // both cases. The border changes its colour but not its width, for the same reason.
            return button_sheet(
                QStringLiteral("background: #075c78; color: white; border: 2px solid #22c7ff; "
                               "border-radius: 10px; padding: 11px 20px; font-weight: 800;"),
                QStringLiteral("background: #0b789b;"),
                QStringLiteral("background: #03445c; border-color: white; padding-top: 12px; "
                               "padding-bottom: 10px;"),
                QStringLiteral("background: #1b3056; color: #90a6c8; border-color: #1b3056;"));
        case CriticalButton::YouTube:
            // The empty braces leave out the hover rule. The pressed padding of 11 and 9 keeps the
            // sum of 20 from the normal state; whoever changes one of the three numbers has to
            // adjust the others, or the button jumps when clicked.
            return button_sheet(
                QStringLiteral("background: #102b4d; color: white; border: 1px solid #22c7ff; "
                               "border-radius: 10px; padding: 10px 18px; font-weight: 700;"),
                {},
                QStringLiteral("background: #1b4775; border-color: white; padding-top: 11px; "
                               "padding-bottom: 9px;"),
                QStringLiteral("background: #091428; color: #667792; border-color: #1b3056;"));
        case CriticalButton::ClearFile:
            // Same measures as the YouTube kind, so the two have equal padding and border when
            // placed side by side; the normal and pressed colours are reddish, and the disabled
            // look is the same.
            return button_sheet(
                QStringLiteral("background: #351728; color: #ffc0ca; border: 1px solid #ff5d73; "
                               "border-radius: 10px; padding: 10px 18px; font-weight: 700;"),
                {},
                QStringLiteral("background: #5a2138; border-color: white; padding-top: 11px; "
                               "padding-bottom: 9px;"),
                QStringLiteral("background: #091428; color: #667792; border-color: #1b3056;"));
        case CriticalButton::Stop:
            // Has the 2px border and the vertical padding of the primary kind, 11 and 11 becoming
            // 12 and 10 when pressed, but 18 instead of 20 at the sides.
            return button_sheet(
                QStringLiteral("background: #7a2440; color: white; border: 2px solid #ff5d73; "
                               "border-radius: 10px; padding: 11px 18px; font-weight: 800;"),
                {},
                QStringLiteral("background: #451222; border-color: white; padding-top: 12px; "
                               "padding-bottom: 10px;"),
                QStringLiteral("background: #091428; color: #667792; border-color: #1b3056;"));
    }
    // Reached only by a value that is none of the enumerators above. The empty sheet sets nothing,
    // so the button keeps the look it inherits. As the switch has no default, compilers can warn
    // when a new enumerator is not handled.
    return {};
}

// Declarations without a selector, meant to be set directly on a label. The colour comes from the
// palette constant, so unlike the button sheets this one follows a change of TEXT_DIM.
QString dim_label_style() {
    return QStringLiteral("color:%1;").arg(QLatin1String(TEXT_DIM));
}

QString dim_small_label_style() {
    // The size has to be stated because the main sheet's rule for all widgets sets 14px; set on
    // the label itself, the 12px wins.
    return QStringLiteral("color:%1;font-size:12px;").arg(QLatin1String(TEXT_DIM));
}

}  // namespace clipwise::ui::style
