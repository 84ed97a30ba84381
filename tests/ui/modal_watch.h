#pragma once

// Answering modal windows in widget tests. A modal dialog or message box appears only inside
// the nested event loop of the call under test, so these poll for it from a timer.

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Once a modal widget of type T is up, hands it to `answer` (which must close it).
template <typename T>
void when_modal(QObject* context, std::function<void(T*)> answer) {
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer = std::move(answer)] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(widget);
        }
    });
    poll->start(10);
}

// While alive, closes every modal message box that opens and keeps its title and text.
class MessageBoxWatch {
public:
    explicit MessageBoxWatch(QObject* context) {
        QObject::connect(&timer_, &QTimer::timeout, context, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                box->accept();
            }
        });
        timer_.start(10);
    }
    QStringList titles;
    QStringList texts;

private:
    QTimer timer_;
};

// While alive, rejects every modal dialog (message boxes included) that opens and counts them.
class DialogWatch {
public:
    explicit DialogWatch(QObject* context) {
        QObject::connect(&timer_, &QTimer::timeout, context, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++opened;
                dialog->reject();
            }
        });
        timer_.start(10);
    }
    int opened = 0;

private:
    QTimer timer_;
};
