#pragma once

// The window frame's widgets, found by their object names, and the sidebar driven as a user
// drives it: a click on a page's navigation button, on the language button that shows a
// language's label, on the Pro mode switch. Each click waits (under a generous limit) for the
// state it leads to and says whether it came.

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QTest>

#include "named_widget.h"
#include "ui/translations.h"

namespace clipwise::test_support {

inline constexpr int kSidebarWaitMs = 10000;

inline QLabel* status_line(const QObject& window) {
    return named<QLabel>(window, "logArea");
}
inline QLabel* heading(const QObject& window) {
    return named<QLabel>(window, "heading");
}
inline QLabel* engine_state(const QObject& window) {
    return named<QLabel>(window, "lbl_engine_state");
}
inline QStackedWidget* page_stack(const QObject& window) {
    return named<QStackedWidget>(window, "stack");
}
inline QProgressBar* progress_bar(const QObject& window) {
    return named<QProgressBar>(window, "progress");
}
inline QCheckBox* pro_switch(const QObject& window) {
    return named<QCheckBox>(window, "chk_pro");
}

// The navigation button of page `index` (the group's id is the page index).
inline QPushButton* nav_button(const QObject& window, int index) {
    auto* button =
        qobject_cast<QPushButton*>(named<QButtonGroup>(window, "nav_group")->button(index));
    if (button == nullptr) {
        throw std::runtime_error("no navigation button " + std::to_string(index));
    }
    return button;
}

// The language button labelled as the sidebar labels language `code`.
inline QAbstractButton* language_button(const QObject& window, const QString& code) {
    const int column = ui::language_column(code);
    if (column < 0) {
        throw std::runtime_error("no language " + code.toStdString());
    }
    const QString label = ui::language_label(ui::LANGUAGES[static_cast<std::size_t>(column)]);
    for (QPushButton* button : window.findChildren<QPushButton*>(QStringLiteral("langBtn"))) {
        if (button->text() == label) {
            return button;
        }
    }
    throw std::runtime_error("no language button " + label.toStdString());
}

// Clicks a page's navigation button; true once that button is the only checked one.
inline bool go_to_page(const QObject& window, int index) {
    QAbstractButton* button = nav_button(window, index);
    click(button);
    return QTest::qWaitFor([&] { return button->isChecked(); }, kSidebarWaitMs);
}

// Clicks the language button of `code`; true once it is checked.
inline bool switch_language(const QObject& window, const QString& code) {
    QAbstractButton* button = language_button(window, code);
    click(button);
    return QTest::qWaitFor([&] { return button->isChecked(); }, kSidebarWaitMs);
}

// Clicks the Pro mode switch when it is not already at `on`; true once it is.
inline bool set_pro_mode(const QObject& window, bool on) {
    QCheckBox* pro = pro_switch(window);
    if (pro->isChecked() != on) {
        click(pro);
    }
    return QTest::qWaitFor([&] { return pro->isChecked() == on; }, kSidebarWaitMs);
}

}  // namespace clipwise::test_support
