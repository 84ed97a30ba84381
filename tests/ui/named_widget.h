#pragma once

// Finds a widget as a user's tools do, by its object name under a window or page, and clicks
// a button as the mouse does. A missing widget is an error, so a renamed or lost widget fails
// the test that needs it.

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QCheckBox>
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

}  // namespace clipwise::test_support
