#pragma once

// Records a worker's signals in the order the interface thread receives them, each as its name
// and its arguments as text, so a test can check what came, in which order, and that exactly
// one terminal signal came last.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "ui/workers/worker.h"

namespace clipwise::test_support {

class SignalLog {
public:
    struct Entry {
        QString name;
        QStringList arguments;
        bool terminal = false;
    };

    // Progress-like signals.
    template <typename Sender, typename... Args>
    void watch(Sender* sender, void (Sender::*signal)(Args...), const QString& name,
               QObject* context) {
        connect_signal(sender, signal, name, false, context);
    }
    // finished_ok, failed and stopped.
    template <typename Sender, typename... Args>
    void watch_terminal(Sender* sender, void (Sender::*signal)(Args...), const QString& name,
                        QObject* context) {
        connect_signal(sender, signal, name, true, context);
    }

    QList<Entry> entries;

    QList<Entry> terminals() const {
        QList<Entry> found;
        for (const Entry& entry : entries) {
            if (entry.terminal) {
                found << entry;
            }
        }
        return found;
    }
    QList<Entry> named(const QString& name) const {
        QList<Entry> found;
        for (const Entry& entry : entries) {
            if (entry.name == name) {
                found << entry;
            }
        }
        return found;
    }
    // True when there is exactly one terminal signal and nothing arrived after it.
    bool one_terminal_last() const {
        return terminals().size() == 1 && !entries.isEmpty() && entries.last().terminal;
    }

private:
    static QString text(const QString& value) { return value; }
    static QString text(int value) { return QString::number(value); }
    static QString text(qint64 value) { return QString::number(value); }
    // Records (outputs, transcripts) are checked through their own connections.
    template <typename Record>
    static QString text(const Record&) {
        return QStringLiteral("(record)");
    }

    template <typename Sender, typename... Args>
    void connect_signal(Sender* sender, void (Sender::*signal)(Args...), const QString& name,
                        bool terminal, QObject* context) {
        QObject::connect(sender, signal, context, [this, name, terminal](Args... args) {
            entries << Entry{name, QStringList{text(args)...}, terminal};
        });
    }
};

// Watches the four signals every worker has: `progress`, and the terminal `finished_ok`,
// `failed` and `stopped`.
template <typename AWorker>
void watch_worker(SignalLog& log, AWorker& worker, QObject* context) {
    log.watch(&worker, &AWorker::progress, QStringLiteral("progress"), context);
    log.watch_terminal(&worker, &AWorker::finished_ok, QStringLiteral("finished_ok"), context);
    log.watch_terminal(&worker, &AWorker::failed, QStringLiteral("failed"), context);
    log.watch_terminal(&worker, &AWorker::stopped, QStringLiteral("stopped"), context);
}

// Waits for a started worker to end and lets every queued signal arrive.
inline void wait_for_end(ui::workers::Worker& worker, const SignalLog& log,
                         int timeout_ms = 120000) {
    QVERIFY(worker.wait(timeout_ms));
    QTRY_VERIFY(!log.terminals().isEmpty());
    // Anything emitted after the terminal signal would arrive now.
    QTest::qWait(20);
}

}  // namespace clipwise::test_support
