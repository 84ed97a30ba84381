#pragma once

// Finds a widget as a user's tools do, by its object name under a window or page, and clicks
// a button as the mouse does. A missing widget is an error, so a renamed or lost widget fails
// the test that needs it.

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

namespace clipwise::test_support {

template <typename T>
T* named(const QObject& root, const char* object_name) {
    T* found = root.findChild<T*>(QLatin1String(object_name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no widget named ") + object_name);
    }
    return found;
}

// A left click where the button reacts: a check box on its box (the widget may be wider than
// its box and label), any other button in its middle.
inline void click(QAbstractButton* button) {
    QPoint at = button->rect().center();
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        QStyleOptionButton option;
        option.initFrom(box);
        at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// The message box of that object name that is open under `root`; none when it is closed.
inline QMessageBox* open_box(const QObject& root, const char* object_name) {
    for (QMessageBox* box : root.findChildren<QMessageBox*>(QLatin1String(object_name))) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// A message box's button that accepts (its action, as against Cancel).
inline QAbstractButton* accept_button(const QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::AcceptRole) {
            return button;
        }
    }
    throw std::runtime_error("the box has no accepting button");
}

// Chooses the item of that text in a drop-down list with the keyboard, as a user does with the
// list closed: Home, then Down until it is current. An item the list does not hold is an error;
// false when the keys did not get there (a disabled list takes no keys).
inline bool choose(QComboBox* box, const QString& text) {
    const int target = box->findText(text);
    if (target < 0) {
        throw std::runtime_error("no item " + text.toStdString());
    }
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int step = 0; step < box->count() && box->currentIndex() < target; ++step) {
        QTest::keyClick(box, Qt::Key_Down);
    }
    return box->currentIndex() == target;
}

// Steps a spin box to `value` with the arrow keys; false when it cannot get there.
inline bool step_to(QSpinBox* box, int value) {
    for (int step = 0; step <= box->maximum() - box->minimum() && box->value() != value; ++step) {
        QTest::keyClick(box, box->value() < value ? Qt::Key_Up : Qt::Key_Down);
    }
    return box->value() == value;
}

// Types `text` over what a field holds, as select-all and typing do.
template <typename Field>
void type_over(Field* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Puts `text` in place of what a field holds in one change, as select-all and paste do.
template <typename Field>
void paste_over(Field* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

}  // namespace clipwise::test_support
