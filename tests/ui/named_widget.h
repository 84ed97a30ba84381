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
#include <QObject>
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

// Chooses the item `text` of a list box from the keyboard, as a user does who steps through
// it: to the first item, then down. An item that is not there is an error.
inline void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    if (index < 0) {
        throw std::runtime_error("no item " + text.toStdString());
    }
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int step = 0; step < index; ++step) {
        QTest::keyClick(box, Qt::Key_Down);
    }
}

// Types `text` over what a field holds, as select-all and typing do.
template <typename Field>
void type_over(Field* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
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
