#pragma once

// Drives the window's sidebar as a user does: a click on a page's navigation button, on the
// language button that shows a language's label, on the Pro mode switch. Each waits (under a
// generous limit) for the state the click leads to and says whether it came.

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTest>

#include "named_widget.h"
#include "ui/translations.h"

namespace clipwise::test_support {

inline constexpr int kSidebarWaitMs = 10000;

// The navigation button of page `index` (the group's id is the page index).
inline QAbstractButton* nav_button(const QObject& window, int index) {
    QAbstractButton* button = named<QButtonGroup>(window, "nav_group")->button(index);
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
    const QString label = QString::fromUtf16(ui::LANGUAGES[static_cast<std::size_t>(column)].label);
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
    auto* pro = named<QCheckBox>(window, "chk_pro");
    if (pro->isChecked() != on) {
        click(pro);
    }
    return QTest::qWaitFor([&] { return pro->isChecked() == on; }, kSidebarWaitMs);
}

}  // namespace clipwise::test_support
