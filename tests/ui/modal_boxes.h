#pragma once

// Answers the message boxes that the code under test opens with `exec()`: the box shows up only
// inside the nested event loop of that call, so a timer polls for it.

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>

namespace clipwise::test_support {

// Once a modal message box is up, hands it to `answer` (which must close it).
inline void when_a_modal_box_opens(QObject* context, std::function<void(QMessageBox*)> answer) {
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer = std::move(answer)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(box);
        }
    });
    poll->start(10);
}

// Records the title and text of every modal box while it lives, answering each with the button
// whose text is `button_text` (or the escape or default button when there is none).
struct BoxRecorder {
    QStringList titles;
    QStringList texts;
    QString button_text;
    QTimer poll;

    void watch(QObject*) {
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->property("recorded").toBool()) {
                return;
            }
            box->setProperty("recorded", true);
            titles << box->windowTitle();
            texts << box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (!button_text.isEmpty() && button->text() == button_text) {
                    button->click();
                    return;
                }
            }
            if (box->escapeButton() != nullptr) {
                box->escapeButton()->click();
            } else if (box->defaultButton() != nullptr) {
                box->defaultButton()->click();
            } else {
                box->buttons().first()->click();
            }
        });
        poll.start(10);
    }
};

}  // namespace clipwise::test_support
