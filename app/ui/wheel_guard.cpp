#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace clipwise::ui {

namespace {

// The drop-down list or spin box `object` is, or belongs to (a spin box's line edit).
QWidget* guarded_choice(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    for (int depth = 0; widget != nullptr && depth < 2; ++depth) {
        if (qobject_cast<QComboBox*>(widget) != nullptr ||
            qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
            return widget;
        }
        widget = widget->parentWidget();
    }
    return nullptr;
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish) {
            return false;
        }
        QWidget* choice = guarded_choice(watched);
        if (choice == nullptr) {
            return false;
        }
        if (event->type() == QEvent::Polish) {
            if (choice->focusPolicy() == Qt::WheelFocus) {
                choice->setFocusPolicy(Qt::StrongFocus);
            }
            return false;
        }
        if (choice->hasFocus()) {
            return false;
        }
        // The page around the choice scrolls instead, when there is one.
        for (QWidget* parent = choice->parentWidget(); parent != nullptr;
             parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
                QApplication::sendEvent(area->verticalScrollBar(), event);
                break;
            }
        }
        return true;
    }
};

}  // namespace

void install_wheel_guard() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    static const char* const kName = "clipwiseWheelGuard";
    if (app->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* guard = new WheelGuard(app);
    guard->setObjectName(QLatin1String(kName));
    app->installEventFilter(guard);
}

}  // namespace clipwise::ui
